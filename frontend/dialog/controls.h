// Control numbers of the dialog, shared by the dialog and its tests (object name
// "ctl<id>").
#pragma once

#include <array>

namespace kestrin::ctl {

inline constexpr int kOk = 1;
inline constexpr int kClose = 2;
inline constexpr int kGo = 3;
inline constexpr int kAbort = 4;
inline constexpr int kAbout = 5;
inline constexpr int kPathField = 1000;
inline constexpr int kBrowse = 1001;
inline constexpr int kFile = 1002;
inline constexpr int kProgress = 1003;
inline constexpr int kThreadStatus = 1004;
inline constexpr int kRemove = 1005;
inline constexpr int kDlStatus = 1006;
inline constexpr int kClear = 1007;
inline constexpr int kPortList = 1009;
inline constexpr int kTurbo = 1010;
inline constexpr int kInterfaceList = 1011;
inline constexpr int kTurboLabel = 1012;
inline constexpr int kConvertTime = 1013;
inline constexpr int kDownloadTime = 1014;
inline constexpr int kFileList = 1015;
inline constexpr int kBootcore = 1016;
inline constexpr int kDeviceList = 1017;
inline constexpr int kAboutText = 1018;
inline constexpr int kModeLabel = 1019;
inline constexpr int kModelLabel = 1020;
inline constexpr int kLamp = 1021;
inline constexpr int kResult = 1022;
// Beside the controls of the original dialog: the run labels, the log pane and its button.
inline constexpr int kRunPosition = 1030;
inline constexpr int kRunElapsed = 1031;
inline constexpr int kRunLeft = 1032;
inline constexpr int kLogPane = 1033;
inline constexpr int kSaveLog = 1034;
// "Verify after download": every programmed block read back after the block-sample check.
inline constexpr int kVerify = 1035;
// How long the run waits for the handset to answer (a list of choices, "for ever" first).
inline constexpr int kConnectTimeout = 1036;
// What to do next after a failure, under the result.
inline constexpr int kHint = 1037;
// "Repeat for the next handset": after each handset's run the dialog waits for that
// handset to go and starts again for the next one, until Abort.
inline constexpr int kRepeat = 1038;
// The handsets passed and failed since GO in that mode, under the lamp.
inline constexpr int kCounts = 1039;
// The line server: the main dialog's button and the fields of its settings dialog.
inline constexpr int kLineServer = 1040;
inline constexpr int kLineUrl = 1041;
inline constexpr int kLineTokenFile = 1042;
inline constexpr int kLineTokenBrowse = 1043;

// Disabled together while a run is under way, enabled together when it ends.
inline constexpr std::array<int, 18> kRunControls = {
    kPortList,   kInterfaceList, kDeviceList,     kBrowse,   kGo,    kTurbo,     kFile,
    kRemove,     kClear,         kFileList,       kBootcore, kAbout, kModeLabel, kModelLabel,
    kTurboLabel, kVerify,        kConnectTimeout, kRepeat};

}  // namespace kestrin::ctl
