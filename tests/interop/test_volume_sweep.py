"""Multi-volume sets whose volume changes fall everywhere: a filler member
of every size within one volume moves the members after it (a small file,
an empty file, a hard link, a long name, a sparse file, a file over three
volumes and more) across the end of the first volume, so that a member
ends exactly there, a header is its last block, a long name or extended
header comes just before it. trov's formats written by trov and GNU tar's
written with -M -L are read back by trov, with and without the FIFO, and
the trees and member lists compared with the source."""
import os
import shutil
import subprocess
import sys
from trovtest import run, check, finish, tempdir, have

if not have("tar"):
    print("GNU tar missing; install tar")
    sys.exit(1)

tmp = tempdir()
ENV = {**os.environ, "TZ": "UTC", "LC_ALL": "C"}
LONG = "n" * 120 + "-long"
BLOCK = 512
VOLUMES = [f"f=v{i}" for i in range(1, 21)]
SPARSE_SIZE = 600000
SPARSE_DATA = [(1000, os.urandom(3000)), (300000, os.urandom(9000)), (SPARSE_SIZE - 700, os.urandom(700))]


def make_tree(root, filler_blocks, sparse):
    os.makedirs(os.path.join(root, "d"))
    contents = {"a": os.urandom(filler_blocks * BLOCK), "d/b": os.urandom(3 * BLOCK - 7), "d/empty": b"",
                "d/" + LONG: os.urandom(2000), "d/span": os.urandom(45000), "z": b"end\n"}
    for name, data in contents.items():
        with open(os.path.join(root, name), "wb") as f:
            f.write(data)
    os.link(os.path.join(root, "d/b"), os.path.join(root, "d/hard"))
    contents["d/hard"] = contents["d/b"]
    if sparse:
        path = os.path.join(root, "d/sparse")
        with open(path, "wb") as f:
            f.truncate(SPARSE_SIZE)
            for at, data in SPARSE_DATA:
                f.seek(at)
                f.write(data)
        contents["d/sparse"] = open(path, "rb").read()
    return contents


def same_tree(out, contents):
    wrong = [n for n, data in contents.items()
             if not os.path.isfile(os.path.join(out, n)) or open(os.path.join(out, n), "rb").read() != data]
    if not wrong and os.stat(os.path.join(out, "src/d/b")).st_ino != os.stat(os.path.join(out, "src/d/hard")).st_ino:
        wrong.append("src/d/hard not a link")
    return wrong


def members(listing):
    return sorted(n.split(" link to ")[0].rstrip("/") for n in listing.splitlines()
                  if n and "--Volume Header--" not in n)


def read_back(label, case, vols, contents, fifo):
    out = os.path.join(case, f"out{len(fifo)}")
    os.makedirs(out)
    common = ["-multivol", *vols, "new-volume-script=true", *fifo]
    r = run(["-x", *common, f"C={out}"], argv0="trov", cwd=case)
    check(f"{label}: extracted", r.rc == 0, repr(r))
    wrong = same_tree(out, contents)
    check(f"{label}: tree equal", not wrong, f"{wrong} {r!r}")
    t = run(["-t", *common], argv0="trov", cwd=case)
    want = sorted(["src", "src/d", *contents])
    check(f"{label}: members listed", t.rc == 0 and members(t.out) == want, f"{members(t.out)} {t!r}")
    shutil.rmtree(out)


def volume_files(case):
    return [f"f={v}" for v in sorted((v for v in os.listdir(case) if v[1:].isdigit()), key=lambda v: int(v[1:])) if v[0] == "v" and v[1:].isdigit()]


# trov's own multi-volume formats: tiny volumes (two records), and volumes
# that are no multiple of the record size.
for fmt in ("xtrov", "xustar", "exustar"):
    for tsize, fillers in (("20k", range(0, 40)), ("25k", range(0, 50, 3))):
        for k in fillers:
            case = os.path.join(tmp, f"{fmt}-{tsize}-{k}")
            contents = make_tree(os.path.join(case, "src"), k, sparse=True)
            contents = {f"src/{n}": d for n, d in contents.items()}
            r = run(["-c", f"H={fmt}", "-sparse", "-multivol", f"tsize={tsize}", *VOLUMES, "new-volume-script=true",
                     "src"], argv0="trov", cwd=case)
            vols = volume_files(case)
            check(f"{fmt} {tsize} {k}: created over volumes", r.rc == 0 and len(vols) >= 4, repr(r))
            shutil.rmtree(os.path.join(case, "src"))
            for fifo in ([], ["-no-fifo"]):
                read_back(f"{fmt} {tsize} {k} {' '.join(fifo) or 'fifo'}", case, vols, contents, fifo)
            shutil.rmtree(case)

# GNU tar's sets in its three layouts.
for layout, step in (("gnu", 1), ("oldgnu", 2), ("posix", 2)):
    for length, fillers in (("20", range(0, 40, step)), ("25", range(1, 50, 3 * step))):
        for k in fillers:
            case = os.path.join(tmp, f"gnu-{layout}-{length}-{k}")
            contents = make_tree(os.path.join(case, "src"), k, sparse=False)
            contents = {f"src/{n}": d for n, d in contents.items()}
            names = [a for i in range(1, 21) for a in ("-f", f"v{i}")]
            p = subprocess.run(["tar", "-c", "-M", "-L", length, f"--format={layout}", *names, "src"],
                               capture_output=True, env=ENV, cwd=case)
            vols = volume_files(case)
            check(f"GNU {layout} {length} {k}: created", p.returncode == 0 and len(vols) >= 2, repr(p))
            shutil.rmtree(os.path.join(case, "src"))
            for fifo in ([], ["-no-fifo"]):
                read_back(f"GNU {layout} {length} {k} {' '.join(fifo) or 'fifo'}", case, vols, contents, fifo)
            shutil.rmtree(case)

finish()
