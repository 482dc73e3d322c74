#define IDR_APPID 101
#define IDR_PROV 102
#define IDR_PLAIN 103
