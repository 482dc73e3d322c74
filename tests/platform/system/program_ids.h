#pragma once
#define IDR_CONFIG 7
#define IDS_QUOTE (300)
