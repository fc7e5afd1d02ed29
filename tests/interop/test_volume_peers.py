"""Volume labels and multi-volume sets between trov and GNU tar: GNU tar
shows and checks trov's labels; trov reads GNU tar's multi-volume sets (a
file spanning three volumes) and checks GNU tar's labels."""
import os
import shutil
import subprocess
import sys
from trovtest import run, expect, check, finish, tempdir, have

if not have("tar"):
    print("GNU tar missing; install tar")
    sys.exit(1)

tmp = tempdir()
ENV = {**os.environ, "TZ": "UTC", "LC_ALL": "C"}


def gnu(*args, cwd=None):
    return subprocess.run(["tar", *args], capture_output=True, env=ENV, cwd=cwd)


src = os.path.join(tmp, "src")
os.makedirs(os.path.join(src, "d"))
files = {"big": os.urandom(700000), "d/small": b"small\n", "z": b"last\n"}
for name, data in files.items():
    with open(os.path.join(src, name), "wb") as f:
        f.write(data)


def same_tree(root):
    return all(open(os.path.join(root, "src", n), "rb").read() == d for n, d in files.items())


# ------------------------------------------ trov's labels seen by GNU tar
for fmt in ("xtrov", "exustar"):
    arch = os.path.join(tmp, f"lab-{fmt}.tar")
    check(f"{fmt}: created", run(["-c", f"H={fmt}", "VOLHDR=weekly", f"f={arch}", f"C={tmp}", "src"],
                                 argv0="trov").rc == 0)
    p = gnu("-tvf", arch)
    first = p.stdout.decode().splitlines()[0] if p.stdout else ""
    check(f"{fmt}: GNU tar lists the label first", p.returncode == 0 and first.startswith("V") and
          first.endswith("weekly--Volume Header--"), repr(p))
# GNU tar checks a label only in the first header, which xtrov keeps for it.
arch = os.path.join(tmp, "lab-xtrov.tar")
p = gnu("-V", "weekly", "-tf", arch)
check("GNU tar accepts the label", p.returncode == 0 and b"src/big" in p.stdout, repr(p))
p = gnu("-V", "daily", "-tf", arch)
check("GNU tar refuses another label", p.returncode != 0 and b"does not match" in p.stderr, repr(p))

# ------------------------------------ GNU tar's multi-volume set in trov
case = os.path.join(tmp, "gnu-mv")
os.makedirs(case)
shutil.copytree(src, os.path.join(case, "src"))
p = gnu("-c", "-M", "-L", "300", "-V", "set", "-f", "g1", "-f", "g2", "-f", "g3", "src", cwd=case)
check("GNU tar set made", p.returncode == 0 and os.path.exists(os.path.join(case, "g3")), repr(p))
for fifo in ([], ["-no-fifo"]):
    label = " ".join(fifo) or "fifo"
    out = os.path.join(case, f"out{len(fifo)}")
    os.makedirs(out)
    r = run(["-x", "-multivol", "f=g1", "f=g2", "f=g3", "new-volume-script=true", f"C={out}", *fifo],
            argv0="trov", cwd=case)
    check(f"GNU set extracted ({label})", r.rc == 0 and "trov: Volhdr: set Volume 1\n" in r.err, repr(r))
    check(f"GNU set tree equal ({label})", same_tree(out))
    r = run(["-t", "-multivol", "f=g1", "f=g2", "f=g3", "new-volume-script=true", *fifo], argv0="trov", cwd=case)
    names = [n for n in r.out.splitlines() if n.startswith("src")]
    check(f"GNU set listed ({label})", r.rc == 0 and sorted(names) ==
          sorted(["src/", "src/d/", "src/d/small", "src/big", "src/z"]), repr(r))

# ------------------------------------------- GNU tar's label in trov
arch = os.path.join(tmp, "gnu-label.tar")
check("GNU labelled archive", gnu("-c", "-V", "monthly", "-f", arch, "-C", tmp, "src").returncode == 0)
r = run(["-tv", f"f={arch}"], argv0="trov")
check("trov lists GNU tar's label", r.rc == 0 and "monthly --Volume Header--" in r.out, repr(r))
out = os.path.join(tmp, "gl-out")
os.makedirs(out)
r = run(["-x", "VOLHDR=monthly", f"f={arch}", f"C={out}"], argv0="trov")
check("trov accepts GNU tar's label", r.rc == 0 and same_tree(out), repr(r))
r = run(["-x", "VOLHDR=weekly", f"f={arch}", f"C={out}"], argv0="trov")
expect("trov refuses another label", r, rc=255, err_has="trov: Volume Header 'monthly' does not match 'weekly'.\n")

finish()
