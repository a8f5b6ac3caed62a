"""tools/pylib/include_check.py over small trees of its own: three libraries, low <- mid
<- top, described the way cmake/SfIncludeCheck.cmake describes the real targets."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "tools" / "pylib" / "include_check.py"


class IncludeCheck(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.files = {
            "lib/low/include/sf/low/low.hpp": "#pragma once\n#include <vector>\n",
            "lib/low/src/low.cpp": '#include "sf/low/low.hpp"\n#include "not_ours.hpp"\n',
            "lib/mid/include/sf/mid/mid.hpp": '#pragma once\n#include "sf/low/low.hpp"\n',
            "lib/mid/src/mid.cpp": '#include "sf/mid/mid.hpp"\n#include "detail.hpp"\n',
            "lib/mid/src/detail.hpp": "#pragma once\n",
            "lib/top/include/sf/top/top.hpp": "#pragma once\n",
            "lib/top/src/top.cpp": '#include "sf/top/top.hpp"\n#include "sf/mid/mid.hpp"\n',
            "tests/top/fixture.hpp": "#pragma once\n",
            "tests/top/top_test.cpp": '#include "fixture.hpp"\n#include "sf/top/top.hpp"\n',
        }
        # name: (sources, public include folders, private include folders, links)
        self.targets = {
            "sf_low": (["lib/low/src/low.cpp"], ["lib/low/include"], ["lib/low/src"], []),
            "sf_mid": (["lib/mid/src/mid.cpp"], ["lib/mid/include"], ["lib/mid/src"], ["sf_low"]),
            "sf_top": (["lib/top/src/top.cpp"], ["lib/top/include"], ["lib/top/src"], ["sf_mid"]),
            "top_tests": (["tests/top/top_test.cpp"], [], [], ["sf_top"]),
        }

    def tearDown(self):
        self._dir.cleanup()

    def run_check(self):
        """Writes the tree into a folder of its own and checks it: (exit status, errors, whether
        the stamp was written)."""
        self.root = pathlib.Path(tempfile.mkdtemp(dir=self._dir.name))
        self.build = self.root / "build"
        self.build.mkdir()
        for name, text in self.files.items():
            path = self.root / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        lines = []
        for name, (sources, public, private, links) in self.targets.items():
            folder = self.root.joinpath(*sources[0].split("/")[:2])
            lines += [f"target\t{name}", f"SOURCE_DIR\t{folder}"]
            lines += [f"SOURCES\t{self.root / s}" for s in sources]
            lines += [f"INCLUDE_DIRECTORIES\t{self.root / d}" for d in public + private]
            lines += [f"INTERFACE_INCLUDE_DIRECTORIES\t{self.root / d}" for d in public]
            lines += [f"LINK_LIBRARIES\t{link}" for link in links]
        manifest = self.build / "targets.txt"
        manifest.write_text("\n".join(lines) + "\n")
        stamp = self.build / "passed"
        done = subprocess.run([sys.executable, str(SCRIPT), "--source-dir", str(self.root), "--binary-dir",
                               str(self.build), str(manifest), str(stamp)], capture_output=True, text=True)
        return done.returncode, done.stderr, stamp.exists()

    def test_the_declared_libraries_pass(self):
        status, errors, stamped = self.run_check()
        self.assertEqual((status, errors), (0, ""))
        self.assertTrue(stamped)

    def test_an_include_of_an_undeclared_library_fails(self):
        cases = [
            # (what, file, its new text, the message's start)
            ("a library two steps down, public through the one between",
             "lib/top/src/top.cpp", '#include "sf/mid/mid.hpp"\n#include "sf/low/low.hpp"\n',
             "lib/top/src/top.cpp:2: sf_top includes \"sf/low/low.hpp\" of sf_low"),
            ("from a private header of the library",
             "lib/mid/src/detail.hpp", "#pragma once\n#include <sf/top/top.hpp>\n",
             "lib/mid/src/detail.hpp:2: sf_mid includes \"sf/top/top.hpp\" of sf_top"),
            ("from a public header that none of its sources includes",
             "lib/low/include/sf/low/unused.hpp", '#pragma once\n#include "sf/mid/mid.hpp"\n',
             "lib/low/include/sf/low/unused.hpp:2: sf_low includes \"sf/mid/mid.hpp\" of sf_mid"),
            ("from a test's own header",
             "tests/top/fixture.hpp", '#pragma once\n#include "sf/mid/mid.hpp"\n',
             "tests/top/fixture.hpp:2: top_tests includes \"sf/mid/mid.hpp\" of sf_mid"),
        ]
        default = dict(self.files)
        for what, name, text, message in cases:
            with self.subTest(what):
                self.files = dict(default, **{name: text})
                status, errors, stamped = self.run_check()
                self.assertEqual(status, 1)
                self.assertIn(str(self.root / message), errors)
                self.assertIn("1 includes of libraries not declared", errors)
                self.assertFalse(stamped)

    def test_a_library_declared_through_a_generator_expression_counts(self):
        self.files["lib/top/src/top.cpp"] = '#include "sf/low/low.hpp"\n'
        sources, public, private, _ = self.targets["sf_top"]
        self.targets["sf_top"] = (sources, public, private, ["sf_mid", "$<LINK_ONLY:sf_low>"])
        self.assertEqual(self.run_check()[:2], (0, ""))


if __name__ == "__main__":
    unittest.main()
