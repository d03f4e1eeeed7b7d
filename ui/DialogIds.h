// Resource and control ids of the updater dialog, shared by the dialog code and the resource script.
#pragma once

// Plain defines so that the resource compiler can read this file too.
#define IDD_UPDATER 1001

#define IDC_LIST_UPDATES 1000
#define IDC_PROGRESS_BAR 1002
#define IDC_BTN_REFRESH 1004
#define IDC_BTN_INSTALL 1005
#define IDC_EDIT_STATUS 1006
#define IDC_ANIMATE 1013
#define IDC_BTN_DONE 1014
#define IDC_STATIC_DESC 1016
#define IDC_CHECK_SHOWALL 1017

// 16 x 16 icons of the list's image list.
#define IDI_UPD_BOX_CLOSED 1008
#define IDI_UPD_BOX_OPEN 1009
#define IDI_UPD_CHECK_TICKED 1010
#define IDI_UPD_CHECK_EMPTY 1011
#define IDI_UPD_ARROW_GREEN 1013
#define IDI_UPD_ARROW_RED 1015
#define IDI_UPD_EXCLAMATION 1016
#define IDI_UPD_CHECKMARK 1017

// The animation clip that plays while a download runs.
#define IDR_AVI_DOWNLOAD 1006
