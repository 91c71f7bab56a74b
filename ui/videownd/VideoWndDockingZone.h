// The sides of the video window a remote docks to.
#pragma once

enum eVideoWndDockingZone : int { kDockNone = 0, kDockTop = 1, kDockLeft = 2, kDockBottom = 3, kDockRight = 4 };
