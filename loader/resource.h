/* Resource numbers and texts of the install loader. Shared by the resource
   script and the simulated machine, so both speak the same words. Plain C
   preprocessor only: the resource compiler reads this file too. */
#ifndef LOADER_RESOURCE_H_
#define LOADER_RESOURCE_H_

#define IDD_LOADING 1090
#define IDD_LOAD_PATH 1091
#define IDI_LOADER 102
#define IDC_ICON 202
#define IDC_LOADING_TEXT 431
#define IDC_EXPLANATION 1005
#define IDC_LOAD_PATH 1000

#define IDS_COPY_ERROR 11
#define IDS_NO_SPACE 12
#define IDS_REQUIRED_SIZE 14
#define IDS_CANNOT_COPY_TO_PATH 15
#define IDS_INVALID_PATH 16
#define IDS_APP_TITLE 57344

#define TEXT_COPY_ERROR "Install Loader error copying file %1."
#define TEXT_NO_SPACE \
  "The Install loader has not found enough space on your disk: %1. About 300K is required."
#define TEXT_REQUIRED_SIZE "300"
#define TEXT_CANNOT_COPY_TO_PATH                                                               \
  "The Install Loader is unable to copy a file to the path: %1. Check that your drive is not " \
  "write protected or that your network allows writing to this drive. Please specify a valid " \
  "path."
#define TEXT_INVALID_PATH "The path %1 is Invalid.  Please specify a valid path."
#define TEXT_APP_TITLE "Orvane Install Loader"

#endif
