"""Owners and times that a format without extended headers cannot hold are reported."""
import os
from trovtest import run, expect, check, finish, tempdir

tmp = tempdir()
src = os.path.join(tmp, "src")
os.mkdir(src)
old = os.path.join(src, "old")
open(old, "w").close()
os.utime(old, (-315619200, -315619200))  # 1960
ok = os.path.join(src, "ok")
open(ok, "w").close()
big_owner = os.geteuid() == 0
if big_owner:
    os.chown(ok, 3000000, 0)

arch = os.path.join(tmp, "a.tar")
r = run(["-c", "H=ustar", f"f={arch}", f"C={src}", "old", "ok"], argv0="trov")
expect("ustar reports the lost date", r, rc=0,
       err_has="trov: 'old': mtime out of range for the ustar format, stored truncated.\n")
if big_owner:
    check("ustar reports the lost uid", "'ok': uid out of range for the ustar format" in r.err, r.err)
r = run(["-c", "H=ustar", "-nowarn", f"f={arch}", f"C={src}", "old"], argv0="trov")
check("-nowarn keeps quiet", "out of range" not in r.err, r.err)
for fmt in ["pax", "exustar", "xustar"]:
    r = run(["-c", f"H={fmt}", f"f={arch}", f"C={src}", "old", "ok"], argv0="trov")
    check(f"{fmt} carries the values in extended headers", r.rc == 0 and "out of range" not in r.err, repr(r))
    r = run(["-tv", f"f={arch}"], argv0="trov")
    check(f"{fmt} keeps the 1960 date", "1960 old" in r.out, r.out)
finish()
