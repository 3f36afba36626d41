// Command identifiers, with the numbers the menu and accelerator tables use.
#pragma once

// Lets code and resource tables meet on the same number: a menu item carrying 57601 reaches the
// handler registered under ID_FILE_OPEN, so a value changed here must change in the tables too.
constexpr int ID_FILE_NEW = 57600;
constexpr int ID_FILE_OPEN = 57601;
constexpr int ID_FILE_CLOSE = 57602;
constexpr int ID_FILE_SAVE = 57603;
constexpr int ID_FILE_SAVE_AS = 57604;
constexpr int ID_FILE_PAGE_SETUP = 57605;
constexpr int ID_FILE_PRINT_SETUP = 57606;
constexpr int ID_FILE_PRINT = 57607;
constexpr int ID_FILE_PRINT_DIRECT = 57608;
constexpr int ID_FILE_PRINT_PREVIEW = 57609;
constexpr int ID_FILE_SEND_MAIL = 57612;
// The recent files have one unbroken range of sixteen ids. An id minus ID_FILE_MRU_FILE1 is the
// index in the list: 57618 is index 2.
constexpr int ID_FILE_MRU_FILE1 = 57616;
constexpr int ID_FILE_MRU_FILE16 = 57631;

constexpr int ID_EDIT_COPY = 57634;
constexpr int ID_EDIT_CUT = 57635;
constexpr int ID_EDIT_PASTE = 57637;
constexpr int ID_EDIT_UNDO = 57643;

constexpr int ID_APP_ABOUT = 57664;
constexpr int ID_APP_EXIT = 57665;

constexpr int ID_NEXT_PANE = 57680;
constexpr int ID_PREV_PANE = 57681;

// Dialog templates and controls.
constexpr int IDOK = 1;
constexpr int IDD_ABOUTBOX = 100;
constexpr int IDC_LINK = 1012;
