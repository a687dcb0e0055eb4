/* Resource ids shared by the resource script and the code. Dialog and string
   ids are LanguageBase (0 French, 100 English, 200 German) plus an offset. */
#ifndef MENDREL_RESOURCE_IDS_H
#define MENDREL_RESOURCE_IDS_H

#define LANGUAGE_FRENCH 0
#define LANGUAGE_ENGLISH 100
#define LANGUAGE_GERMAN 200

/* Dialog offsets */
#define DLG_WELCOME 2
#define DLG_PIECE_MISSING 12
#define DLG_JOINING 16

/* String offsets */
#define STR_BROWSE_TITLE 4
#define STR_ERROR_CAPTION 6
#define STR_TARGET_OPEN_FAILED 7
#define STR_READ_FAILED 8
#define STR_WRITE_FAILED 9
#define STR_JOINING_PIECE 11
#define STR_TO_TARGET 12
#define STR_SPACE_CAPTION 13
#define STR_SPACE_WARNING 14
#define STR_TARGET_EXISTS 15
#define STR_SELF_OPEN_FAILED 16
#define STR_JOINING_TITLE 17
#define STR_PIECE_FILTER 18
#define STR_CORRUPTED 19
#define STR_WRONG_SIZE 20
/* The prompt's text for a piece whose checksum failed. */
#define STR_PIECE_DAMAGED 21
#define STR_SELF_DAMAGED 22
#define STR_FILE_DAMAGED 23
/* The folder browser's warning (and then its title) when a FAT volume cannot hold a file of 4 GiB or more. */
#define STR_FAT_WARNING 24

/* Welcome dialog controls */
#define IDC_WELCOME_ICON 50
#define IDC_WELCOME_TITLE 100
#define IDC_WELCOME_EMAIL 500
#define IDC_WELCOME_WEB 501
#define IDC_WELCOME_STRIP 120

/* Missing-piece prompt controls */
#define IDC_MISSING_ICON 50
#define IDC_MISSING_MESSAGE 100
#define IDC_MISSING_PATH 102
#define IDC_MISSING_BROWSE 4

/* Joining dialog controls */
#define IDC_JOINING_ANIMATION 100
#define IDC_JOINING_PIECE 101
#define IDC_JOINING_TARGET 102
#define IDC_JOINING_PROGRESS 150

/* Language-independent resources */
#define IDI_PROGRAM 1
#define IDC_LINK_CURSOR 1
#define IDR_ANIMATION 1

#endif
