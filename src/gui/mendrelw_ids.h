/* Resource ids of mendrelw.exe, shared by its resource script, its code and
   its tests. Dialog and string ids are a language base plus an offset: the
   language is chosen as the stub chooses it (the splitter's "Language"
   setting, else the user's locale), and the id alone picks the text. */
#ifndef MENDRELW_IDS_H
#define MENDRELW_IDS_H

#define W_FRENCH 1000
#define W_ENGLISH 2000
#define W_GERMAN 3000

/* Dialog offset */
#define DLG_SPLIT 1

/* String offsets */
#define WS_CAPTION_TEXT 10
#define WS_PRESET_FORMAT 11      /* "%s - %s bytes" */
#define WS_THOUSANDS 12          /* the digit group separator */
#define WS_PRESET_FIRST 20       /* + the preset's index in the tool's table */
#define WS_OPEN_TITLE 40
#define WS_OPEN_FILTER 41
#define WS_FOLDER_TITLE 42
#define WS_NO_FILE 43
#define WS_NOT_A_FILE 44
#define WS_BAD_SIZE 45
#define WS_BAD_COUNT 46
#define WS_NAME_CHARACTER 47
#define WS_NAME_NO_CODE_PAGE 48
#define WS_NAME_DEVICE 49
#define WS_NAME_FORBIDDEN 50
#define WS_NAME_ENDING 51
#define WS_NAME_LONG 52
#define WS_NAME_EMPTY 53
#define WS_NAME_NOT_TEXT 54
#define WS_TOO_MANY 55
#define WS_TOO_SMALL 56
#define WS_TOO_FEW_BYTES 57
#define WS_NAMES_TOO_LONG 58
#define WS_EXISTS 59
#define WS_NOT_REPLACEABLE 60
#define WS_IS_SOURCE 61
#define WS_NO_ROOM 62
#define WS_CANNOT_WRITE 63
#define WS_READ_FAILED 64
#define WS_SHRANK 65
#define WS_FAILED 66
#define WS_CANCELLED 67
#define WS_DONE 68
#define WS_DONE_ONE 69
#define WS_NOTE 70
#define WS_NOTE_ONE 71
#define WS_NOTE_COPIED 72
#define WS_CONFIRM_CLOSE 73
#define WS_WRITING 74
#define WS_CANCEL 75
#define WS_CLOSE 76
#define WS_SENDTO_FAILED 77
#define WS_SENDTO_DESCRIPTION 78
#define WS_NO_CODE_PAGE 79
#define WS_CANNOT_READ 80
#define WS_READY 81

/* Controls */
#define IDC_FILE_LABEL 100
#define IDC_FILE 101
#define IDC_FILE_BROWSE 102
#define IDC_SIZE_GROUP 110
#define IDC_BY_PRESET 111
#define IDC_PRESET 112
#define IDC_BY_SIZE 113
#define IDC_SIZE_TEXT 114
#define IDC_SIZE_HINT 115
#define IDC_BY_COUNT 116
#define IDC_COUNT 117
#define IDC_FOLDER_LABEL 120
#define IDC_FOLDER 121
#define IDC_FOLDER_BROWSE 122
#define IDC_NAME_LABEL 130
#define IDC_NAME 131
#define IDC_CODEPAGE_LABEL 132
#define IDC_CODEPAGE 133
#define IDC_MESSAGE 140
#define IDC_PROGRESS 141
#define IDC_CURRENT 142
#define IDC_OPEN_FOLDER 150
#define IDC_COPY_NOTE 151
#define IDC_SENDTO 152
#define IDC_SPLIT 153
/* IDCANCEL (2) closes the window, or cancels a split under way. */

#define IDI_MENDRELW 1

#endif
