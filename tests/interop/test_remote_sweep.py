"""Remote archives against the real rmt server and the stand-in one, both
run through a remote shell that ignores the host: each operation on a
remote file leaves the same bytes, listing and tree as on a local file,
over record sizes, the FIFO, volumes and awkward names; and each way the
server can fail ends soon with a failure status and a message naming it."""
import os
import subprocess
import sys
from trovtest import run, expect, check, finish, tempdir
from remote_shell import write_fake_rsh

RMT = "/usr/sbin/rmt"
if not os.access(RMT, os.X_OK):
    print("rmt server missing; install tar (Debian's rmt comes with it)")
    sys.exit(1)
FAKE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fake_rmt.py")

tmp = tempdir()
rsh = write_fake_rsh(tmp, os.path.join(tmp, "rsh.log"))
REAL = {"RSH": rsh, "RMT": RMT}


def fake(mode):
    return {"RSH": rsh, "RMT": f"python3 {FAKE} {mode}"}


src = os.path.join(tmp, "src")
os.makedirs(os.path.join(src, "d"))
for i, size in enumerate([0, 1, 511, 512, 513, 10240, 70000, 300001]):
    with open(os.path.join(src, "d" if i % 2 else "", f"f{i}"), "wb") as f:
        f.write(bytes((j * 31 + j // 509 + i) % 251 for j in range(size)))
os.symlink("f0", os.path.join(src, "ln"))
# Access times ahead of now stay put when the files are read (the volume
# headers store them).
for d, dirs, files in os.walk(src):
    for n in [".", *dirs, *files]:
        st = os.stat(os.path.join(d, n), follow_symlinks=False)
        os.utime(os.path.join(d, n), ns=(st.st_mtime_ns + 10**15, st.st_mtime_ns), follow_symlinks=False)
with open(os.path.join(tmp, "added"), "w") as f:
    f.write("added\n")


def same_tree(a, b):
    return subprocess.run(["diff", "-r", "--no-dereference", a, b], capture_output=True).returncode == 0


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def both(label, args, local, remote_path, env=REAL, cwd=tmp, extra=()):
    """Runs args on a local file and, through the server, on a remote one."""
    rl = run([*args, f"f={local}", *extra], cwd=cwd)
    rr = run([*args, f"f=localhost:{remote_path}", *extra], cwd=cwd, env=env, timeout=30)
    check(f"{label}: same status and listing", rl.rc == rr.rc == 0 and rl.out == rr.out, f"{rl!r} / {rr!r}")
    return rr


# Create, append, update, list, extract and diff over record sizes, with and
# without the FIFO; each step compares the remote file with the local one.
SIZES = [["b=1"], ["b=2"], ["b=7"], ["b=20"], ["b=63"], ["b=128"], ["bs=1m"]]
for size in SIZES:
    for fifo in ("-fifo", "-no-fifo"):
        tag = f"{size[0]} {fifo}"
        loc, rem = os.path.join(tmp, "l.tar"), os.path.join(tmp, "r.tar")
        for p in (loc, rem):
            if os.path.exists(p):
                os.unlink(p)
        # ustar: reading a file moves its access time, which other formats store.
        opts = ["-no-statistics", "H=ustar", fifo, *size]
        both(f"create {tag}", ["-c", *opts], loc, rem, extra=["src"])
        check(f"created bytes {tag}", read_bytes(loc) == read_bytes(rem))
        both(f"append {tag}", ["-r", *opts], loc, rem, extra=["added"])
        check(f"appended bytes {tag}", read_bytes(loc) == read_bytes(rem))
        os.utime(os.path.join(tmp, "added"), (2000000000, 2000000000))
        both(f"update {tag}", ["-u", *opts], loc, rem, extra=["added", "src"])
        check(f"updated bytes {tag}", read_bytes(loc) == read_bytes(rem))
        os.utime(os.path.join(tmp, "added"), (1000000000, 1000000000))
        r = both(f"list {tag}", ["-t", "-v", *opts], loc, rem)
        check(f"listing has the members {tag}", "src/d/f7" in r.out and r.out.count("added") == 2, repr(r))
        both(f"list one member {tag}", ["-t", *opts], loc, rem, extra=["src/f6"])
        out = os.path.join(tmp, f"x {tag}")
        os.mkdir(out)
        both(f"extract {tag}", ["-x", *opts], os.path.join(tmp, "l.tar"), rem, cwd=out)
        check(f"extracted tree {tag}", same_tree(src, os.path.join(out, "src")))
        both(f"diff {tag}", ["-diff", *opts], loc, rem)

# A remote archive written with one record size is read with another.
for written in ("b=1", "b=20", "b=128"):
    rem = os.path.join(tmp, f"w{written}.tar")
    expect(f"create {written}", run(["-c", written, f"f=localhost:{rem}", "src"], cwd=tmp, env=REAL), rc=0)
    for reading in ("b=1", "b=20", "b=128"):
        rl = run(["-t", reading, f"f={rem}"])
        rr = run(["-t", reading, f"f=localhost:{rem}"], env=REAL)
        check(f"written {written} read {reading}", rr.rc == rl.rc == 0 and rr.out == rl.out, f"{rl!r} / {rr!r}")

# Volumes of a fixed size on the remote side, each its own connection.
for fifo in ("-fifo", "-no-fifo"):
    vols = {k: [os.path.join(tmp, f"{k}vol{i}{fifo}") for i in (1, 2, 3)] for k in ("l", "r")}
    args = ["-c", fifo, "tsize=300k", "-multivol", "new-volume-script=true"]
    expect(f"local volumes {fifo}", run([*args, *[f"f={v}" for v in vols["l"]], "src"], cwd=tmp), rc=0)
    expect(f"remote volumes {fifo}",
           run([*args, *[f"f=localhost:{v}" for v in vols["r"]], "src"], cwd=tmp, env=REAL), rc=0)
    # A continuation header carries the time it was written; the rest must match.
    made = [(os.path.exists(l), os.path.exists(r)) for l, r in zip(vols["l"], vols["r"])]
    check(f"volumes made {fifo}", made[0] == made[1] == (True, True) and made[2][0] == made[2][1], repr(made))
    check(f"volume bytes {fifo}", all(read_bytes(l)[512 * (i > 0):] == read_bytes(r)[512 * (i > 0):]
                                      for i, (l, r) in enumerate(zip(vols["l"], vols["r"])) if os.path.exists(l)))
    out = os.path.join(tmp, f"mv{fifo}")
    os.mkdir(out)
    r = run(["-x", fifo, "-multivol", "new-volume-script=true", *[f"f=localhost:{v}" for v in vols["r"]]],
            cwd=out, env=fake("good"))
    check(f"volumes read back {fifo}", r.rc == 0 and same_tree(src, os.path.join(out, "src")), repr(r))

# Remote file names the shell must never see and the server takes as they are.
odd = os.path.join(tmp, "odd dir")
os.mkdir(odd)
for name in ["a b.tar", "semi;colon$x.tar", "quo'te\"s.tar", "back\\slash|pipe.tar", "co:lon.tar", "-dash.tar",
             "*star?.tar", "tab\there.tar"]:
    path = os.path.join(odd, name)
    r = run(["-c", f"f=localhost:{path}", "src/f2"], cwd=tmp, env=REAL)
    check(f"create {name!r}", r.rc == 0 and os.path.isfile(path), repr(r))
    r = run(["-t", f"f=localhost:{path}"], env=REAL)
    check(f"list {name!r}", r.rc == 0 and r.out == "src/f2\n", repr(r))
check("only the named files", sorted(os.listdir(odd)) == sorted(
    ["a b.tar", "semi;colon$x.tar", "quo'te\"s.tar", "back\\slash|pipe.tar", "co:lon.tar", "-dash.tar", "*star?.tar",
     "tab\there.tar"]), repr(os.listdir(odd)))

# Failures: (label, arguments, environment, status or None, text in the messages).
good = os.path.join(tmp, "wb=20.tar")
absent = os.path.join(tmp, "absent")
FAILURES = [
    ("server missing", ["-t", f"f=localhost:{good}"], {"RSH": rsh, "RMT": "/nonexistent/rmt"}, None,
     f"Cannot open remote 'localhost:{good}'."),
    ("no such remote file", ["-t", f"f=localhost:{absent}/a.tar"], REAL, 2,
     f"No such file or directory. Cannot open remote 'localhost:{absent}/a.tar'."),
    ("no such remote directory to create in", ["-c", f"f=localhost:{absent}/a.tar", "src"], REAL, 2,
     f"No such file or directory. Cannot open remote 'localhost:{absent}/a.tar'."),
    ("remote directory read", ["-t", f"f=localhost:{src}"], REAL, 21, f"Is a directory. Error reading 'localhost:{src}'."),
    ("remote directory created", ["-c", f"f=localhost:{src}", "added"], REAL, 21,
     f"Is a directory. Cannot open remote 'localhost:{src}'."),
    ("no file part", ["-t", "f=localhost:"], REAL, 2, "Cannot open remote 'localhost:'."),
    ("ENOSPC on write", ["-c", f"f=localhost:{tmp}/full.tar", "src"], fake("enospc"), 28,
     f"No space left on device. Error writing 'localhost:{tmp}/full.tar'."),
    ("bad reply to a write", ["-c", f"f=localhost:{tmp}/bad.tar", "src"], fake("writegarbage"), None,
     f"Protocol error. Error writing 'localhost:{tmp}/bad.tar'."),
    ("dies while writing", ["-c", f"f=localhost:{tmp}/die.tar", "src"], fake("diewrite"), None,
     f"Error writing 'localhost:{tmp}/die.tar'."),
    ("EIO while listing", ["-t", f"f=localhost:{good}"], fake("eio3"), 5,
     f"Input/output error. Error reading 'localhost:{good}'."),
    ("EIO while extracting", ["-x", f"f=localhost:{good}"], fake("eio3"), 5,
     f"Input/output error. Error reading 'localhost:{good}'."),
    ("dies while reading", ["-t", f"f=localhost:{good}"], fake("dieread3"), None,
     f"Error reading 'localhost:{good}'."),
    ("dies while comparing", ["-diff", f"f=localhost:{good}"], fake("dieread3"), None,
     f"Error reading 'localhost:{good}'."),
    ("dies while appending", ["-r", f"f=localhost:{good}", "added"], fake("dieread3"), None, "Error reading"),
]
for label, args, env, rc, text in FAILURES:
    for fifo in ("-fifo", "-no-fifo"):
        out = os.path.join(tmp, f"fail {label}{fifo}")
        os.mkdir(out)
        try:
            r = run([args[0], fifo, *args[1:]], cwd=out if args[0] == "-x" else tmp, env=env, timeout=15)
        except subprocess.TimeoutExpired:
            check(f"{label} {fifo} ends", False, "hangs")
            continue
        check(f"{label} {fifo} fails", r.rc != 0 and (rc is None or r.rc == rc), repr(r))
        check(f"{label} {fifo} says so", text in r.err, repr(r))

# A host name that begins with '-' is refused, with -force-local it is a file.
r = run(["-c", "f=-oProxyCommand=x:y", "added"], cwd=tmp, env=REAL)
check("host beginning with '-' refused", r.rc != 0 and "begins with '-'" in r.err, repr(r))
local = os.path.join(tmp, "odd dir", "host:file.tar")
expect("force-local with a colon", run(["-c", "-force-local", f"f={local}", "added"], cwd=tmp, env=REAL), rc=0)
r = run(["-t", "-force-local", f"f={local}"], env={"RSH": "/nonexistent/rsh"})
check("force-local read back", r.rc == 0 and r.out == "added\n", repr(r))

finish()
