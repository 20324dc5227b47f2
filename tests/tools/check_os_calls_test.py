"""The OS-call check finds the calls it is there to find, and only those."""
import unittest

from source_fixture import tree  # sets the path to the checks
import check_os_calls  # noqa: E402


class CheckOsCallsTest(unittest.TestCase):
    def test_faults_by_case(self):
        cases = [
            ("the environment read in a subject",
             {"app/cloud/c.cpp": 'int a;\nconst char* v = std::getenv("X");\n'},
             ["app/cloud/c.cpp:2: environment: std::getenv("]),
            ("the same calls in platform/ pass",
             {"platform/env.cpp": 'auto v = ::getenv("X");\nstd::thread([] {}).detach();\n::chmod(p, 0600);\n'},
             []),
            ("a thread started by hand, as a temporary or a named one",
             {"app/hb.cpp": "void f() { std::thread(run).detach(); }\n",
              "app/tasks.h": "void g() { std::thread worker([&] { go(); });\n worker.join(); }\n"},
             ["app/hb.cpp:1: thread: std::thread(", "app/tasks.h:1: thread: std::thread worker("]),
            ("a thread held or asked about is no thread started",
             {"app/store/p.h": "std::vector<std::thread> threads;\nstd::thread t;\n"
                               "auto n = std::thread::hardware_concurrency();\nstd::thread::id me;\n"},
             []),
            ("comments and literals are not code",
             {"app/data/d.cpp": '// std::getenv("HOME") would be read here\n'
                                '/* fs::remove(p);\n   ::chmod(p, 0600); */\n'
                                'auto m = "cannot fopen(x) or fork()";\n'
                                'auto s = R"x(curl_easy_init() "quoted" )x";\n'
                                "char c = '(';\n"},
             []),
            ("a digit separator does not hide the rest of the line",
             {"app/ai/g.cpp": 'int n = 1\'000; auto v = ::getenv("PATH");\n'},
             ["app/ai/g.cpp:1: environment: ::getenv("]),
            ("our own functions and members of the same names pass",
             {"app/ports.cpp": "auto p = serial::Port::open(path, s);\nchild.kill(SIGKILL);\n"
                               "st.bind(1, x);\nauto e = alog_events::read(log);\nfiles::remove(p);\n"
                               "process::own_id();\nauto w = it->status();\n"},
             []),
            ("the file system through any alias of std::filesystem",
             {"app/data/b.cpp": "namespace fs = std::filesystem;\nnamespace disk = std::filesystem;\n"
                                "fs::path p = fs::path(\"a\") / \"b\";\nfs::remove(p, ec);\n"
                                "disk::create_directories(p);\nauto t = std::filesystem::file_size(p);\n"},
             ["app/data/b.cpp:4: file system: fs::remove",
              "app/data/b.cpp:5: file system: disk::create_directories",
              "app/data/b.cpp:6: file system: std::filesystem::file_size"]),
            ("file streams, POSIX file calls, processes, sockets and modules",
             {"core/a.cpp": "std::ifstream in(p);\nFILE* f = fopen(p, \"r\");\n",
              "account/n.cpp": "auto h = curl_easy_init();\n#include <curl/curl.h>\n",
              "app/x.cpp": "::close(fd);\npid_t p = fork();\n::pipe2(fds, 0);\nint s = socket(1, 2, 3);\n"
                           "void* m = dlopen(\"x\", 0);\n"},
             ["account/n.cpp:1: libcurl: curl_easy_init(", "account/n.cpp:2: libcurl: #include <curl/",
              "app/x.cpp:1: file: ::close(", "app/x.cpp:2: process: fork(", "app/x.cpp:3: file: ::pipe2(",
              "app/x.cpp:4: socket: socket(", "app/x.cpp:5: shared object: dlopen(",
              "core/a.cpp:1: file stream: std::ifstream", "core/a.cpp:2: file stream: fopen("]),
            ("the window module may make any call, its loader in the program none",
             {"app/shell/window.cpp": 'auto a = std::getenv("DISPLAY");\n',
              "app/shell/window_entry.cpp": 'void* m = ::dlopen(p, 0);\n',
              "app/shell/window_loader.cpp": 'namespace fs = std::filesystem;\nvoid* m = ::dlopen(p, 0);\n'
                                             'auto e = fs::exists(p);\nauto d = std::getenv("DISPLAY");\n'},
             ["app/shell/window_loader.cpp:2: shared object: ::dlopen(",
              "app/shell/window_loader.cpp:3: file system: fs::exists",
              "app/shell/window_loader.cpp:4: environment: std::getenv("]),
            ("the origin may reach its sockets, not start threads by hand",
             {"app/shell/origin.cpp": "::getsockname(fd, a, &n);\n::shutdown(fd, 2);\n"
                                      "listener = std::thread([] {});\n",
              "app/shell/origin_server.cpp": "::setsockopt(fd, 1, 2, &v, 4);\n"},
             ["app/shell/origin.cpp:3: thread: std::thread("]),
            ("an allowance covers its own folder only",
             {"app/shell/sub/window.cpp": 'auto a = std::getenv("DISPLAY");\n'},
             ["app/shell/sub/window.cpp:1: environment: std::getenv("]),
        ]
        for label, files, expected in cases:
            with self.subTest(label):
                self.assertEqual(sorted(check_os_calls.faults_in(tree(files))), sorted(expected))

    def test_every_allowance_names_known_kinds_and_a_reason(self):
        for pattern, kinds, why in check_os_calls.ALLOWED:
            with self.subTest(pattern):
                self.assertTrue(set(kinds) <= set(check_os_calls.KINDS))
                self.assertGreater(len(why), 20)


if __name__ == "__main__":
    unittest.main()
