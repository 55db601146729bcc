// WebView2.h includes "EventToken.h"; MinGW-w64 ships the same header as eventtoken.h, and
// the cross build's file system tells the two spellings apart.
#pragma once
#include <eventtoken.h>
