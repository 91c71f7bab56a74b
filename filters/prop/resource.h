// Resource numbers of the property-page library, shared by its resource text and its code.
#pragma once

// Dialog templates, one per page.
#define IDD_INPUT_CHANNEL 101
#define IDD_PROC_AMP 102
#define IDD_EXTENDED_AUDIO 103
#define IDD_TV_TUNER 104
#define IDD_VIDEO_OUTPUT 105
#define IDD_VIDEO_CAPTURE 107

// Video Source.
#define IDC_INPUT_GROUP 1040
#define IDC_INPUT_LIST 1007

// Video Attributes.
#define IDC_BRIGHTNESS_LABEL 1016
#define IDC_BRIGHTNESS 1021
#define IDC_SATURATION_LABEL 1017
#define IDC_SATURATION 1001
#define IDC_HUE_LABEL 1018
#define IDC_HUE 1002
#define IDC_CONTRAST_LABEL 1019
#define IDC_CONTRAST 1003
#define IDC_SHARPNESS_LABEL 1020
#define IDC_SHARPNESS 1004
#define IDC_STANDARD_GROUP 1025
#define IDC_NTSC 1024
#define IDC_PAL 1026
#define IDC_SECAM 1027
#define IDC_BOTH_FIELDS 1034
#define IDC_PICTURE_DEFAULTS 1023

// Audio Attributes.
#define IDC_VOLUME_GROUP 1028
#define IDC_VOLUME 1000
#define IDC_LOUDNESS 1013
#define IDC_TONE_GROUP 1029
#define IDC_BASS 1007
#define IDC_TREBLE 1006
#define IDC_STEREO_GROUP 1033
#define IDC_MONO 1011
#define IDC_STEREO 1009
#define IDC_LANGUAGE2 1014
#define IDC_LANGUAGE3 1012
#define IDC_AUDIO_TYPE_GROUP 1030
#define IDC_AM 1015
#define IDC_FM 1016
#define IDC_NICAM 1017
#define IDC_AUDIO_DEFAULTS 1031

// TV Tuner.
#define IDC_CHANNEL_GROUP 1038
#define IDC_CHANNEL_EDIT 1036
#define IDC_CHANNEL_SPIN 1000
#define IDC_BAND_GROUP 1039
#define IDC_ANTENNA 1012
#define IDC_CABLE 1013
#define IDC_TUNE 1041

// Video Output.
#define IDC_ENCODER 1012

// Capture Attributes.
#define IDC_FORMAT_LIST 1042
#define IDC_SIZE_LIST 1043
#define IDC_QUALITY 1044
#define IDC_CAPTURED 1046
#define IDC_DROPPED 1047
