// Resource ids of the library, shared by its resource script and its code.
#define IDR_APPID 101
#define IDR_CLASS 102
