#pragma once

#include <string_view>

namespace sim {

// The game's first-run sign-in page: its fields' wrappers enter with an animation that runs
// forever and never reaches full opacity, which leaves the fields unusable until it is
// removed. The device's WebView shows it; tests open the same page in their own Chromium.
inline constexpr std::string_view signInPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>Sign in</title>
<style>
@keyframes field-enter {
  from { opacity: 0; transform: translateY(24px); }
  to { opacity: 0.05; transform: translateY(20px); }
}
.field__input--animate { opacity: 0; animation: field-enter 3s linear infinite; }
</style></head>
<body><form>
<div class="field__input field__input--animate"><input name="username" value="summoner"></div>
<div class="field__input field__input--animate"><input name="password" type="password"></div>
<button type="submit">Sign in</button>
</form></body></html>
)html";

}
