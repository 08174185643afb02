#pragma once

#include <string_view>

// The web remote page (page/index.html), embedded at build time and served unchanged.
std::string_view remote_page();
