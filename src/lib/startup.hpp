#pragma once

namespace velkor {
inline constexpr const char* kBrowserArgsVar = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
inline constexpr const char* kBrowserArgsDefault = "--disable-features=msWebView2DragDropGlobalApiEnabled";
// Gives the web-view arguments variable its default when absent, empty or not valid UTF-8;
// a valid non-empty value is left alone. The browser this platform shows the page in does not
// read it; it is set so that the environment handed to child processes stays what it has been.
void apply_browser_arguments_default();
}  // namespace velkor
