#!/usr/bin/env python3
"""The layer check on a small tree with one include of each kind refused and
the allowed kinds beside them."""
import io
import sys
import unittest
from contextlib import redirect_stderr, redirect_stdout
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
import check_layers  # noqa: E402

FIXTURE = Path(__file__).parent / "fixture" / "src"

# (file, line, rule): everything the tree breaks, and nothing else (the
# allowed includes beside them: lower layers, a system folder from inside it
# and from its own layer's portable files, a neighbour named from its own
# folder, system headers in their system's folders).
EXPECTED = {
    ("api/system_headers.cpp", 1, "system header"),     # <cups/cups.h> in api
    ("api/system_headers.cpp", 2, "system header"),     # ICU in api
    ("core/climbs.cpp", 1, "climbing"),                 # "../platform/files.hpp"
    ("core/upward.cpp", 3, "layer order"),              # core -> platform
    ("json/sibling.cpp", 2, "layer order"),             # json -> runtime, side by side
    ("platform/portable_windows.cpp", 1, "system header"),  # <windows.h> outside win32
    ("platform/win32/crosses.cpp", 1, "system folder"),     # win32 -> platform/linux
    ("platform/win32/crosses.cpp", 2, "system header"),     # <unistd.h> in win32
    ("printer/reaches_linux.cpp", 2, "system folder"),      # printer -> platform/linux
}


class CheckLayersTest(unittest.TestCase):
    def test_refuses_each_kind_and_only_those(self):
        found = {(r.path.relative_to(FIXTURE).as_posix(), r.line, r.rule) for r in check_layers.check(FIXTURE)}
        self.assertEqual(found, EXPECTED)

    def test_message_names_file_line_and_rule(self):
        out = io.StringIO()
        with redirect_stdout(out), redirect_stderr(io.StringIO()):
            status = check_layers.main(["check_layers.py", str(FIXTURE)])
        self.assertEqual(status, 1)
        lines = out.getvalue().splitlines()
        self.assertEqual(len(lines), len(EXPECTED))
        self.assertIn(
            f"{FIXTURE / 'core/upward.cpp'}:3: error: core may not include platform (\"platform/files.hpp\")", lines[3])
        self.assertTrue(lines[3].endswith("[layer order]"), lines[3])
        self.assertIn(f"{FIXTURE / 'core/climbs.cpp'}:1: error: \"../platform/files.hpp\" climbs out of its folder",
                      lines[2])

    def test_a_folder_that_is_no_layer_is_refused(self):
        # Read from shell/, the tree's first folder is linux/ and main.cpp lies
        # outside every folder: a new folder must join the order first.
        refusals = check_layers.check(FIXTURE / "shell")
        self.assertEqual([(r.path.name, r.rule) for r in refusals],
                         [("gtk_shell.hpp", "layer order"), ("main.cpp", "layer order")])
        self.assertIn("linux is no layer", refusals[0].message)
        self.assertIn("a file outside every layer's folder", refusals[1].message)


if __name__ == "__main__":
    unittest.main()
