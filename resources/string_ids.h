/* Ids of the library's string table, shared by its resource scripts and its code. Every text
   a provider shows is one of these. */
#pragma once

/* Fans */
#define IDS_FAN_NAME 110        /* "Fan %d" */
#define IDS_FAN_DESCRIPTION 112 /* "%s provides cooling for %s.  %s." */
#define IDS_FAN_OK 113          /* "Fan is operating properly" */
#define IDS_FAN_FAILED 114      /* "Fan has failed" */

/* Location names: 199..221 and 224 (written out in location_names.rc) */
#define IDS_LOCATION_FIRST 199
#define IDS_LOCATION_SOFTWARE_DEFINED 224
