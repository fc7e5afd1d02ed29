"""Substitutions that mean the same to GNU tar's --transform and bsdtar's -s
(literal text, "g", "$", and the matched text, which bsdtar writes "~"): archives made from one tree under each
rename list the same names, and trov reads the peers' archives under the
same substitution as it writes its own."""
import os
import subprocess
import sys
from trovtest import run, check, finish, tempdir, have

if not have("tar") or not have("bsdtar"):
    print("GNU tar or bsdtar missing; install tar and libarchive-tools")
    sys.exit(1)

tmp = tempdir()
tree = os.path.join(tmp, "t")
for d in ("usr/lib", "usr/share/banana"):
    os.makedirs(os.path.join(tree, d))
for n in ("usr/lib/a.c", "usr/lib/libusr.a", "usr/share/banana/ana.c", "usr/README"):
    with open(os.path.join(tree, n), "w") as f:
        f.write(n)


def names(archive):
    p = subprocess.run(["tar", "-tf", archive], capture_output=True, text=True, check=True)
    return sorted(p.stdout.splitlines())


gnu_plain = os.path.join(tmp, "plain.tar")
subprocess.run(["tar", "-cf", gnu_plain, "-C", tree, "usr"], check=True)

for expr in (",usr,opt,", ",a,A,g", ",\\.c$,&.orig,", ",an,[&],g", ",lib,l,"):
    mine = os.path.join(tmp, "mine.tar")
    gnu = os.path.join(tmp, "gnu.tar")
    bsd = os.path.join(tmp, "bsd.tar")
    r = run(["-c", f"f={mine}", f"C={tree}", f"s={expr}", "usr"], argv0="trov")
    check(f"{expr}: trov created", r.rc == 0, repr(r))
    subprocess.run(["tar", "-cf", gnu, "-C", tree, f"--transform=s{expr}", "usr"], check=True)
    subprocess.run(["bsdtar", "-cf", bsd, "-C", tree, "-s", expr.replace("&", "~"), "usr"], check=True)
    want = names(gnu)
    check(f"{expr}: as GNU tar --transform", names(mine) == want, f"{names(mine)} != {want}")
    check(f"{expr}: as bsdtar -s", names(bsd) == want, f"{names(bsd)} != {want}")
    listed = run(["-t", f"f={gnu_plain}", f"s={expr}"], argv0="trov")
    check(f"{expr}: listing a peer's archive", sorted(listed.out.splitlines()) == want, f"{listed!r} != {want}")
finish()
