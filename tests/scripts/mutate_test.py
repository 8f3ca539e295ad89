#!/usr/bin/env python3
"""scripts/mutate makes the mutants expected from a small fixture, and none
in comments, strings, characters, templates, includes or streams; its
Windows sweep takes the files, suites, verdicts and Wine prefixes it should."""
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(os.path.dirname(here))
listed = subprocess.run([sys.executable, os.path.join(root, "scripts", "mutate"), "--list",
                         os.path.join(here, "mutate_fixture.cc")], capture_output=True, text=True, check=True)
made = [line.split(" ", 1)[1] for line in listed.stdout.splitlines() if line.startswith("#")]
found = [m.split(" ", 1)[1] for m in made]
expected = [
    "Box: false -> true",
    "pick: < -> <=",
    "pick: && -> ||",
    "pick: ! dropped",
    "pick: return 0 -> return 1",
    "pick: call deleted",
    "pick: <= -> <",
    "pick: || -> &&",
    "pick: > -> >=",
    "pick: >= -> >",
    "pick: call deleted",
    "pick: == -> !=",
    "pick: != -> ==",
]
lines = [m.split(" ")[0].rsplit(":", 1)[1] for m in made]
if found != expected or lines != ["10", "17", "17", "17", "17", "20", "20", "20", "20", "21", "22", "25", "25"]:
    print("expected:", *expected, "made:", listed.stdout, sep="\n")
    sys.exit(1)

# The Windows sweep's choices, from its functions: which files each sweep
# takes, which suites meet a mutant, how suites' verdicts add up, and that
# no two workers' Wine suites share a prefix.
import importlib.machinery
import importlib.util
import tempfile

sys.dont_write_bytecode = True  # nothing written beside the script
loader = importlib.machinery.SourceFileLoader("mutate", os.path.join(root, "scripts", "mutate"))
mutate = importlib.util.module_from_spec(importlib.util.spec_from_loader("mutate", loader))
loader.exec_module(mutate)
wrong = []


def check(what, got, want):
    if got != want:
        wrong.append(f"{what}: {got!r}, expected {want!r}")


for path, windows, taken in [
    ("src/platform/posix/files-posix.cc", None, True),
    ("src/platform/win32/files-win32.cc", None, False),
    ("src/app/main-win32.cc", None, False),
    ("src/platform/win32/files-win32.cc", "win32", True),
    ("src/app/main-win32.cc", "win64", True),
    ("src/app/main-posix.cc", "win32", False),
    ("src/driver/conversion.cc", "win32", False),
]:
    check(f"{path} taken by the {windows or 'native'} sweep", not mutate.why_skipped(path, windows), taken)

for starts, preset in [(True, "win32"), (False, "win64")]:
    check(f"preset where 32-bit Wine starts: {starts}", mutate.windows_preset(starts), preset)

# What a build compiled, from its compiler's depfiles only (mingw's .obj.d
# and gcc's .o.d), below the worktree only.
with tempfile.TemporaryDirectory() as worktree:
    build = os.path.join(worktree, "build", "win32")
    os.makedirs(os.path.join(build, "a"))
    files = {
        "a/rules.cc.obj.d": f"a/rules.cc.obj: \\\n {worktree}/src/rules.cc /usr/include/stdio.h \\\n"
                            f" {worktree}/src/rules.h {worktree}-2/src/other.h\n",
        "a/spaced.cc.o.d": f"a/spaced.cc.o: {worktree}/src/a\\ b.cc\n",
        "a/link.txt": f"{worktree}/src/linked.cc\n",
    }
    for name, text in files.items():
        with open(os.path.join(build, name), "w") as f:
            f.write(text)
    check("compiled", mutate.compiled_sources(build, worktree), {"src/rules.cc", "src/rules.h", "src/a b.cc"})

compiled = {"win32": {"src/both.cc", "src/windows.cc"}, "native": {"src/both.cc"}}
for path, suites in [("src/both.cc", ["win32", "native"]), ("src/windows.cc", ["win32"]), ("src/none.cc", [])]:
    check(f"suites for {path}", mutate.suites_for(path, compiled), suites)

for verdicts, outcome in [
    (["survived"], "survived"),
    (["killed"], "killed"),
    (["survived", "killed"], "killed"),
    (["cut off, not counted", "killed"], "killed"),
    (["survived", "survived"], "survived"),
    (["survived", "cut off, not counted"], "cut off, not counted"),
    (["timed out, not counted", "survived"], "timed out, not counted"),
]:
    check(f"outcome of {verdicts}", mutate.outcome_of(verdicts), outcome)

for line, prefixes in [
    ('add_test([=[files_test]=] "/w/cmake/wine-run" "wine" "/w/build/win32/wineprefix" "/w/files_test.exe")',
     {"/w/build/win32/wineprefix"}),
    ('add_test([=[wine_prefix]=] "/v/cmake/wine-run" "wine64" "/v/build/win64/wineprefix" "--prepare")',
     {"/v/build/win64/wineprefix"}),
    ('add_test([=[files_test]=] "/w/build/native/tests/files_test" "--gtest_filter=A.b")', set()),
]:
    check(f"prefixes of {line}", mutate.wine_prefixes(line), prefixes)

for per_worker, shared in [([{"/a"}, {"/b"}], set()), ([{"/a"}, {"/b"}, {"/a"}], {"/a"})]:
    check(f"shared among {per_worker}", mutate.shared_prefixes(per_worker), shared)

# The quick tests first, then those whose unmutated run took 2 s or more.
slow = "^(B\\.slow\\+1|C\\.edge)$"
for tests, want in [
    ({"A.quick": ("Passed", 0.3), "B.slow+1": ("Passed", 5.0), "C.edge": ("Passed", 2.0)},
     [["-E", slow], ["-R", slow]]),
    ({"A.quick": ("Passed", 0.3)}, [[]]),
]:
    check(f"phases of {sorted(tests)}", mutate.phases(tests), want)

if wrong:
    print(*wrong, sep="\n")
    sys.exit(1)
