// Strings of the timer-program and playlist panels that have no number of their own elsewhere.
#pragma once

#define IDS_TIMER_DURATION_ZERO 2600
#define IDS_TIMER_FILE_BUTTON 2601
#define IDS_TIMER_MAX_DURATION 2602
#define IDS_TIMER_OCCURRENCE 2603
#define IDS_PLAYLIST_SAVE_AS 2604
#define IDS_PLAYLIST_CANNOT_ADD 2605
#define IDS_TIMER_CHANNEL_CHOICES 2606
#define IDS_TIMER_NO_CHANNEL 2607
#define IDS_PLAYLIST_CANNOT_SAVE 2608
