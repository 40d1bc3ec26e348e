#pragma once

namespace velkor {
inline constexpr const char* kBrowserArgsVar = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
inline constexpr const char* kBrowserArgsDefault = "--disable-features=msWebView2DragDropGlobalApiEnabled";
// Gives the browser-arguments variable its default when absent, empty or not valid UTF-8;
// a non-empty value is left alone.
void apply_browser_arguments_default();
bool is_valid_utf8(const char* text);
}  // namespace velkor
