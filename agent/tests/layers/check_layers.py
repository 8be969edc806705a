#!/usr/bin/env python3
"""Reads every #include of the agent's sources and refuses those that break
the layers:

  layer order     a layer includes only the layers below it:
                  core <- json, runtime <- platform <- api <- printer <- agent <- shell
                  (json and runtime stand side by side and include neither
                  each other);
  system folder   platform/linux, platform/win32 and shell/linux hold one
                  system's implementations: only the files inside such a folder
                  and the portable files of its own layer (which pick the
                  implementation, as the shell's main does) include them;
  system header   the headers of one system (CUPS, curl, ICU, libsecret,
                  GLib/GTK/WebKit, POSIX; windows.h and the Win32 headers) are
                  included only in that system's folders;
  climbing        an include never climbs out of its folder ("../"): it names
                  the file from src/ ("layer/file.hpp").

Usage: check_layers.py SRC_DIR   (prints file:line: error: ... per include
refused; exit status 1 when there is one)
"""
import re
import sys
from pathlib import Path
from typing import NamedTuple

RANKS = {"core": 0, "json": 1, "runtime": 1, "platform": 2, "api": 3, "printer": 4, "agent": 5, "shell": 6}
ORDER = "core <- json, runtime <- platform <- api <- printer <- agent <- shell"

SYSTEM_FOLDERS = ("platform/linux", "platform/win32", "shell/linux")

LINUX_HOMES = ("platform/linux", "shell/linux")
LINUX_HEADERS = re.compile(
    r"^(cups|curl|unicode|libsecret|glib|gio|gdk|gdk-pixbuf|gtk|webkit|webkit2|JavaScriptCore|jsc"
    r"|libayatana-appindicator|libappindicator|pango|openssl|sys|netinet|arpa)/"
    r"|^(glib|gio|gtk|cairo|cairo-[\w-]+|unistd|pthread|fcntl|dirent|sched|langinfo|dlfcn|poll|pwd|spawn"
    r"|termios|syslog)\.h$")
WINDOWS_HOMES = ("platform/win32",)
WINDOWS_HEADERS = re.compile(
    r"^(windows|winspool|winhttp|wininet|winsock2|ws2tcpip|wincrypt|winbase|winuser|wingdi|winreg|winerror"
    r"|winternl|winnls|shlobj|shlobj_core|shlwapi|shellapi|knownfolders|dpapi|sddl|bcrypt|ncrypt|objbase"
    r"|combaseapi|commdlg|userenv|process|io|direct|tchar|ntstatus)\.h$", re.IGNORECASE)

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCES = {".cpp", ".hpp", ".h", ".cc", ".inl", ".ipp"}


class Refusal(NamedTuple):
    path: Path
    line: int
    rule: str
    message: str

    def __str__(self) -> str:
        return f"{self.path}:{self.line}: error: {self.message} [{self.rule}]"


def inside(folder: str, home: str) -> bool:
    return folder == home or folder.startswith(home + "/")


def system_folder_of(rel: str):
    return next((f for f in SYSTEM_FOLDERS if inside(rel, f)), None)


def check_include(src: Path, rel: Path, name: str, quoted: bool):
    """The rule and message an include breaks, or None."""
    layer, folder = rel.parts[0], rel.parent.as_posix()
    shown = f'"{name}"' if quoted else f"<{name}>"
    if ".." in name.split("/"):
        return "climbing", f'{shown} climbs out of its folder; name it from src/ ("layer/file.hpp")'
    for pattern, homes, system in ((LINUX_HEADERS, LINUX_HOMES, "Linux"), (WINDOWS_HEADERS, WINDOWS_HOMES, "Windows")):
        if pattern.search(name) and not any(inside(folder, h) for h in homes):
            return "system header", f"{shown} is a {system} system header, included only in {' and '.join(homes)}"
    # One of ours: the compiler looks beside the file first, then in src/.
    if quoted and (src / folder / name).is_file():
        target = (Path(folder) / name).as_posix()
    elif (src / name).is_file():
        target = name
    else:
        return None  # a library's or a generated header
    home = system_folder_of(target)
    if home and not inside(folder, home) and (target.split("/")[0] != layer or system_folder_of(folder)):
        return "system folder", f"{shown} is in {home}, which only its own layer's portable files and the files inside it include"
    target_layer = target.split("/")[0]
    if target_layer != layer and target_layer in RANKS and not RANKS[target_layer] < RANKS[layer]:
        return "layer order", f"{layer} may not include {target_layer} ({shown}): a layer includes only those below it, {ORDER}"
    return None


def check(src: Path):
    refusals = []
    for path in sorted(p for p in src.rglob("*") if p.suffix in SOURCES and p.is_file()):
        rel = path.relative_to(src)
        if len(rel.parts) < 2 or rel.parts[0] not in RANKS:
            where = f"{rel.parts[0]} is no layer" if len(rel.parts) > 1 else "a file outside every layer's folder"
            refusals.append(Refusal(path, 1, "layer order", f"{where}; the layers are {ORDER}"))
            continue
        for number, text in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            m = INCLUDE.match(text)
            if not m:
                continue
            broken = check_include(src, rel, m.group(2), m.group(1) == '"')
            if broken:
                refusals.append(Refusal(path, number, *broken))
    return refusals


def main(argv):
    if len(argv) != 2 or not Path(argv[1]).is_dir():
        print("usage: check_layers.py SRC_DIR", file=sys.stderr)
        return 2
    refusals = check(Path(argv[1]))
    for r in refusals:
        print(r)
    if refusals:
        print(f"{len(refusals)} include(s) break the layers", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
