/* Resource numbers of the Win32 Kestrin dialog, for the resource script and the code.
   Plain macros, as windres reads this file too; the control numbers equal those of
   controls.h (the dialog code checks them at compile time). */
#ifndef KESTRIN_WIN32_RESOURCE_H
#define KESTRIN_WIN32_RESOURCE_H

#define IDD_KESTRIN_MAIN 101
#define IDD_KESTRIN_ABOUT 104
#define IDI_KESTRIN 103

#define IDC_CLOSE 2
#define IDC_GO 3
#define IDC_ABORT 4
#define IDC_ABOUT 5
#define IDC_PATH_FIELD 1000
#define IDC_BROWSE 1001
#define IDC_FILE 1002
#define IDC_PROGRESS 1003
#define IDC_THREAD_STATUS 1004
#define IDC_REMOVE 1005
#define IDC_DL_STATUS 1006
#define IDC_CLEAR 1007
#define IDC_PORT_LIST 1009
#define IDC_TURBO 1010
#define IDC_INTERFACE_LIST 1011
#define IDC_TURBO_LABEL 1012
#define IDC_CONVERT_TIME 1013
#define IDC_DOWNLOAD_TIME 1014
#define IDC_FILE_LIST 1015
#define IDC_BOOTCORE 1016
#define IDC_DEVICE_LIST 1017
#define IDC_ABOUT_TEXT 1018
#define IDC_MODE_LABEL 1019
#define IDC_MODEL_LABEL 1020
#define IDC_LAMP 1021
#define IDC_RESULT 1022
/* The additions beside the controls of the original dialog. */
#define IDC_PROGRAM_ICON 1023
#define IDC_RUN_POSITION 1030
#define IDC_RUN_ELAPSED 1031
#define IDC_RUN_LEFT 1032
#define IDC_LOG_PANE 1033
#define IDC_SAVE_LOG 1034
#define IDC_VERIFY 1035
#define IDC_CONNECT_TIMEOUT 1036
#define IDC_HINT 1037
#define IDC_REPEAT 1038
#define IDC_COUNTS 1039
#define IDC_ABOUT_ICON 1035
/* The line server: the main dialog's button and its settings dialog. */
#define IDD_KESTRIN_LINE 105
#define IDC_LINE_SERVER 1040
#define IDC_LINE_URL 1041
#define IDC_LINE_TOKEN_FILE 1042
#define IDC_LINE_TOKEN_BROWSE 1043

#endif
