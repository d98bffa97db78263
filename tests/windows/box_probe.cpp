// Test helper: waits for a top-level dialog box with the given title and
// describes it as Windows sees it, one "key: value" line each: title, text
// (every visible static text), buttons (how many are visible, and their
// texts), icons (visible icon controls that hold an icon). Exit status 1
// when no such box came.
//   lzhdat_box_probe "Windows exception" [SECONDS]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Findings {
  std::string texts;
  std::string buttons;
  int button_count = 0;
  int icon_count = 0;
};

std::string TextOf(HWND window) {
  char buffer[512] = {};
  DWORD_PTR copied = 0;
  // The box's thread sits in its modal loop, so it answers; a hung one must
  // not hang the probe.
  if (SendMessageTimeoutA(window, WM_GETTEXT, sizeof(buffer), reinterpret_cast<LPARAM>(buffer),
                          SMTO_ABORTIFHUNG, 5000, &copied) == 0) {
    return std::string();
  }
  return std::string(buffer);
}

BOOL CALLBACK Visit(HWND child, LPARAM parameter) {
  Findings* found = reinterpret_cast<Findings*>(parameter);
  if (!IsWindowVisible(child)) return TRUE;
  char class_name[64] = {};
  GetClassNameA(child, class_name, sizeof(class_name));
  const LONG style = GetWindowLongA(child, GWL_STYLE);
  if (lstrcmpiA(class_name, "Button") == 0) {
    ++found->button_count;
    if (!found->buttons.empty()) found->buttons += ", ";
    found->buttons += TextOf(child);
  } else if (lstrcmpiA(class_name, "Static") == 0) {
    if ((style & SS_TYPEMASK) == SS_ICON) {
      // A box without an icon may keep an empty icon control.
      DWORD_PTR icon = 0;
      SendMessageTimeoutA(child, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 5000, &icon);
      if (icon != 0) ++found->icon_count;
    } else {
      const std::string text = TextOf(child);
      if (!text.empty()) found->texts += (found->texts.empty() ? "" : " | ") + text;
    }
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 30;
  HWND box = nullptr;
  for (int waited = 0; box == nullptr && waited < seconds * 10; ++waited) {
    box = FindWindowA("#32770", argv[1]);
    if (box == nullptr) Sleep(100);
  }
  if (box == nullptr) {
    std::printf("no box\n");
    return 1;
  }
  Sleep(200);  // the dialog lays out its controls as it starts
  Findings found;
  EnumChildWindows(box, Visit, reinterpret_cast<LPARAM>(&found));
  char title[256] = {};
  GetWindowTextA(box, title, sizeof(title));
  std::printf("title: %s\ntext: %s\nbuttons: %d (%s)\nicons: %d\n", title, found.texts.c_str(),
              found.button_count, found.buttons.c_str(), found.icon_count);
  return 0;
}
