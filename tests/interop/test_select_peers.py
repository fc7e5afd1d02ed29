"""Selection by pattern against GNU tar --wildcards: from one archive made
by GNU tar, trov's pat= patterns, -not and -pax-match arguments select the
members that GNU tar's wildcards and --exclude select."""
import os
import subprocess
import sys
from trovtest import run, check, finish, tempdir, have

if not have("tar"):
    print("GNU tar missing; install tar")
    sys.exit(1)

tmp = tempdir()
tree = os.path.join(tmp, "t")
for d in ("src/deep", "doc"):
    os.makedirs(os.path.join(tree, d))
for n in ("a.c", "b.h", "x.o", "ab.txt", "src/a.c", "src/b.h", "src/deep/c.c", "src/deep/y.o", "doc/r.txt"):
    with open(os.path.join(tree, n), "w") as f:
        f.write(n)
made = os.path.join(tmp, "gnu.tar")
subprocess.run(["tar", "-cf", made, "-C", tree, "."], check=True)


def gnu(*args):
    p = subprocess.run(["tar", "-tf", made, *args], capture_output=True, text=True)
    return sorted(p.stdout.splitlines())


def trov(*args):
    r = run(["-t", f"f={made}", *args], argv0="trov")
    return sorted(r.out.splitlines()) if r.rc == 0 else [repr(r)]


# (GNU tar matches a directory without its trailing slash, so "./src/*"
# selects "./src/" here but not there: left out.)
for pattern in ("*.c", "./src/*.?", "*/?.h", "./[ab]*", "*.o", "./src/deep/*.c"):
    want = gnu("--wildcards", pattern)
    check(f"pat={pattern} as GNU tar --wildcards", trov(f"pat={pattern}") == want and want, f"{trov(f'pat={pattern}')} != {want}")
    got = trov("-pax-match", pattern)
    check(f"-pax-match {pattern} as GNU tar --wildcards", got == want, f"{got} != {want}")
for pattern in ("*.o", "*/deep*"):
    want = gnu("--exclude", pattern)
    got = trov("-not", f"pat={pattern}")
    check(f"-not pat={pattern} as GNU tar --exclude", got == want and want, f"{got} != {want}")
# Alternatives: what two GNU tar wildcards select together.
want = gnu("--wildcards", "*a*", "*.o")
check("pat=*a*!*.o as two GNU tar wildcards", trov("pat=*a*!*.o") == want and want, f"{trov('pat=*a*!*.o')} != {want}")
# A directory argument selects what lies beneath it, as GNU tar's names do.
want = gnu("./src")
check("argument ./src as GNU tar", trov("./src") == want and want, f"{trov('./src')} != {want}")

finish()
