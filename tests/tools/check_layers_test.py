"""The include-layer check finds what it is there to find."""
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools" / "layers"))
import check_layers  # noqa: E402


def tree(files):
    root = pathlib.Path(tempfile.mkdtemp())
    for rel, text in files.items():
        (root / rel).parent.mkdir(parents=True, exist_ok=True)
        (root / rel).write_text(text, encoding="utf-8")
    return root


class CheckLayersTest(unittest.TestCase):
    def test_faults_by_case(self):
        cases = [
            ("downward includes pass",
             {"app/commands/a.cpp": '#include "app/store/db.h"\n#include "core/x.h"\n',
              "app/store/db.h": '#include "platform/files.h"\n'}, []),
            ("the store may not reach up into the engine",
             {"app/store/db.cpp": '#include "app/engine.h"\n'},
             ["app/store/db.cpp (store) includes app/engine.h (subjects)"]),
            ("start-up wiring calls commands, a subject may not",
             {"app/life.cpp": '#include "app/commands/roast.h"\n'},
             ["app/life.cpp (subjects) includes app/commands/roast.h (commands)"]),
            ("the shell knows only its host interface",
             {"app/shell/origin.cpp": '#include "app/shell/host.h"\n#include "app/dispatch.h"\n'},
             ["app/shell/origin.cpp (shell) includes app/dispatch.h (commands)"]),
            ("core includes nothing of the app",
             {"core/a.h": '#include "platform/error.h"\n'},
             ["core/a.h (core) includes platform/error.h (platform)"]),
            ("the account client sits on the platform and is used by the cloud subject",
             {"app/cloud/c.cpp": '#include "account/client.h"\n',
              "account/client.cpp": '#include "platform/http.h"\n#include "core/json.h"\n'}, []),
            ("the account client may not reach into the store",
             {"account/client.cpp": '#include "app/store/db.h"\n'},
             ["account/client.cpp (account) includes app/store/db.h (store)"]),
            ("a deeper folder nobody placed",
             {"app/store/old/x.h": ""}, ["app/store/old/x.h: in no layer"]),
        ]
        for label, files, expected in cases:
            with self.subTest(label):
                self.assertEqual(check_layers.faults_in(tree(files)), expected)


if __name__ == "__main__":
    unittest.main()
