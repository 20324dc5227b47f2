"""The include-layer check finds what it is there to find."""
import unittest

from source_fixture import tree  # sets the path to the checks
import check_layers  # noqa: E402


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
            ("two folders of one layer that include each other",
             {"app/ai/request.h": '#include "app/cloud/access.h"\n',
              "app/cloud/access.cpp": '#include "app/ai/settings.h"\n', "app/ai/settings.h": ""},
             ["include loop in subjects: app/ai -> app/cloud -> app/ai (app/ai/request.h includes "
              "app/cloud/access.h; app/cloud/access.cpp includes app/ai/settings.h)"]),
            ("a loop that closes through a third folder",
             {"app/app.h": '#include "app/updates/state.h"\n',
              "app/updates/check.cpp": '#include "app/sync/shared.h"\n',
              "app/sync/shared.h": '#include "app/life.h"\n', "app/life.h": "", "app/updates/state.h": ""},
             ["include loop in subjects: app -> app/updates -> app/sync -> app (app/app.h includes "
              "app/updates/state.h; app/updates/check.cpp includes app/sync/shared.h; app/sync/shared.h "
              "includes app/life.h)"]),
            ("the dispatcher's files in app/ are a folder of the commands layer",
             {"app/dispatch.cpp": '#include "app/commands/bindings.h"\n',
              "app/commands/roast_bind.cpp": '#include "app/dispatch.h"\n',
              "app/commands/bindings.h": "", "app/dispatch.h": ""},
             ["include loop in commands: app -> app/commands -> app (app/dispatch.cpp includes "
              "app/commands/bindings.h; app/commands/roast_bind.cpp includes app/dispatch.h)"]),
            ("one way between folders of one layer, a nested folder counting as its own",
             {"app/ai_tasks/request.h": '#include "app/cloud/access.h"\n#include "app/ai/settings.h"\n',
              "app/cloud/access.cpp": '#include "app/ai/settings.h"\n', "app/ai/settings.h": ""}, []),
            ("files of one folder may lean on each other",
             {"app/store/db.cpp": '#include "app/store/schema.h"\n',
              "app/store/schema.cpp": '#include "app/store/db.h"\n',
              "app/store/db.h": "", "app/store/schema.h": ""}, []),
            ("a subject above start-up's folder is no loop: layers differ",
             {"app/startup.cpp": '#include "app/cloud/cloud.h"\n', "app/cloud/cloud.h": '#include "app/app.h"\n',
              "app/app.h": ""}, []),
        ]
        for label, files, expected in cases:
            with self.subTest(label):
                self.assertEqual(check_layers.faults_in(tree(files)), expected)


if __name__ == "__main__":
    unittest.main()
