"""Extraction over what is already on disk at a member's name. Every member
type (file, directory, symbolic link, hard link, FIFO, as root a device)
meets every kind of object there (nothing, an older, newer or as old file,
an empty and a full directory, links to a file, to a directory and to
nothing, a FIFO, a read-only file, a file with a second name), extracted by
gtar -x, tcpio -i and tpax -r with the options that decide what is
replaced, each against GNU tar, GNU cpio and pax on the same archive: the
resulting tree (type, content, link target, mode, the second name), the
status and whether anything was said must agree, apart from the listed
differences that are the system's own. trov's own command line follows its
rules: the newer rule, -U, -k, and removal only when asked for. A smaller
table runs as an ordinary user, where write permission and the modes of
files written over count. A file where a member's parent directory goes
is kept by every line."""
import os
import shutil
import stat
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from trovtest import TROV, check, finish, tempdir, have

if not all(have(p) for p in ("tar", "cpio", "pax", "setpriv")):
    print("GNU tar, GNU cpio, pax or setpriv missing")
    sys.exit(1)

tmp = tempdir()
os.chmod(tmp, 0o755)
ROOT = os.geteuid() == 0
ENV = {**os.environ, "LC_ALL": "C", "TZ": "UTC", "TROV_DEFAULTS_FILE": os.path.join(tmp, "no-defaults")}
BIN = os.path.join(tmp, "bin")
os.mkdir(BIN)
for name in ("gtar", "tcpio", "tpax"):
    os.symlink(TROV, os.path.join(BIN, name))
T = 1600000000     # the members' time
OLD = T - 100000   # everything on disk is older unless the state says otherwise
NOBODY = 65534


def put(path, data=b"old\n", mtime=OLD, mode=0o644):
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)
    os.utime(path, (mtime, mtime))


# ---- the archives: one member x of each type, written by the peers -------

MEMBERS = ["file", "dir", "symlink", "hardlink", "fifo"] + (["device"] if ROOT else [])


def make_archives(kind):
    src = os.path.join(tmp, "src-" + kind)
    os.mkdir(src)
    x = os.path.join(src, "x")
    if kind == "file":
        put(x, b"archived\n", T, 0o640)
    elif kind == "dir":
        os.mkdir(x, 0o750)
    elif kind == "symlink":
        os.symlink("lt", x)
    elif kind == "hardlink":
        put(os.path.join(src, "t"), b"linked\n", T, 0o640)
        os.link(os.path.join(src, "t"), x)
    elif kind == "fifo":
        os.mkfifo(x, 0o640)
    else:
        os.mknod(x, stat.S_IFCHR | 0o640, os.makedev(1, 3))
    if kind != "symlink":
        os.chmod(x, 0o750 if kind == "dir" else 0o640)
    os.utime(x, (T, T), follow_symlinks=False)
    names = ["t", "x"] if kind == "hardlink" else ["x"]
    tar_file = os.path.join(tmp, kind + ".tar")
    subprocess.run(["tar", "--format=ustar", "-cf", tar_file] + names, cwd=src, check=True)
    cpio_file = os.path.join(tmp, kind + ".cpio")
    subprocess.run(["cpio", "-o", "--quiet", "-H", "odc", "-O", cpio_file], cwd=src, check=True,
                   input=("\n".join(names) + "\n").encode())
    for f in (tar_file, cpio_file):
        os.chmod(f, 0o644)
    return {"tar": tar_file, "cpio": cpio_file}


ARCHIVES = {kind: make_archives(kind) for kind in MEMBERS}

# ---- what is on disk at x -------------------------------------------------

STATES = ["none", "older", "newer", "same", "emptydir", "fulldir", "symfile", "symdir", "dangling", "fifo",
          "readonly", "othername"]


def prepare(d, state, owner=None):
    os.makedirs(d)
    put(os.path.join(d, "lt"), b"link target\n")
    os.mkdir(os.path.join(d, "ldir"))
    put(os.path.join(d, "ldir/in"), b"in dir\n")
    x = os.path.join(d, "x")
    if state in ("older", "newer", "same"):
        put(x, mtime={"older": OLD, "newer": T + 100000, "same": T}[state])
    elif state == "emptydir":
        os.mkdir(x, 0o700)
    elif state == "fulldir":
        os.mkdir(x, 0o700)
        put(os.path.join(x, "inner"))
    elif state in ("symfile", "symdir", "dangling"):
        os.symlink({"symfile": "lt", "symdir": "ldir", "dangling": "nowhere"}[state], x)
    elif state == "fifo":
        os.mkfifo(x, 0o644)
    elif state == "readonly":
        put(x, mode=0o444)
    elif state == "othername":
        put(x)
        os.link(x, os.path.join(d, "other"))
    if owner is not None:
        for dp, ds, fs in os.walk(d):
            for n in ds + fs + ["."]:
                os.lchown(os.path.join(dp, n), owner, owner)
    if state not in ("none", "newer", "same"):
        os.utime(x, (OLD, OLD), follow_symlinks=False)


def snap(d):
    out = {}
    for dp, ds, fs in os.walk(d):
        for n in ds + fs:
            p = os.path.join(dp, n)
            st = os.lstat(p)
            kind = {stat.S_IFREG: "f", stat.S_IFDIR: "d", stat.S_IFLNK: "l", stat.S_IFIFO: "p",
                    stat.S_IFCHR: "c"}.get(stat.S_IFMT(st.st_mode), "?")
            if kind == "l":
                out[os.path.relpath(p, d)] = "l:" + os.readlink(p)
                continue
            text = kind + ":%o" % stat.S_IMODE(st.st_mode)
            if kind == "f":
                with open(p, "rb") as f:
                    text += ":" + f.read().decode(errors="replace").strip()
            if kind == "c":
                text += ":%d,%d" % (os.major(st.st_rdev), os.minor(st.st_rdev))
            out[os.path.relpath(p, d)] = text
    return out


def noise(line):
    return "blocks +" in line and "bytes (total" in line


def execute(argv, d, stdin=None, user=False):
    if user:
        argv = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"] + argv
    with open(stdin, "rb") if stdin else open(os.devnull, "rb") as inp:
        p = subprocess.run(argv, cwd=d, stdin=inp, capture_output=True, env=ENV, timeout=60)
    said = [line for line in p.stderr.decode(errors="replace").splitlines() if not noise(line)]
    return p.returncode, said


# ---- the command lines ----------------------------------------------------
# (family, options, states tried; None: all). A family names the archive,
# the peer and the personality.

GTAR_REFUSED = ["--overwrite", "--skip-old-files", "--keep-newer-files", "--overwrite-dir", "--no-overwrite-dir"]
LINES = [
    ("gtar", [], None), ("gtar", ["-k"], None), ("gtar", ["--keep-old-files"], ["none", "older", "symdir"]),
    ("gtar", ["-U"], None), ("gtar", ["--unlink-first"], ["newer", "fifo", "emptydir"]),
    ("gtar", ["--recursive-unlink"], None), ("gtar", ["-U", "--recursive-unlink"], None),
    ("gtar", ["-m"], ["older", "newer", "emptydir", "symfile", "fifo"]),
    ("cpio", ["-i"], None), ("cpio", ["-iu"], None), ("cpio", ["-id"], ["older", "newer", "symdir", "fulldir"]),
    ("cpio", ["-idu"], ["older", "same", "dangling", "fulldir"]),
    ("pax", ["-r"], None), ("pax", ["-r", "-k"], None), ("pax", ["-r", "-u"], None),
]


def command(family, opts, archive, who):
    """argv and standard input of one run."""
    if family == "gtar":
        return ["tar" if who == "peer" else os.path.join(BIN, "gtar"), "-xf", archive] + opts, None
    if family == "cpio":
        return (["cpio", "--quiet"] if who == "peer" else [os.path.join(BIN, "tcpio")]) + opts, archive
    return ["pax" if who == "peer" else os.path.join(BIN, "tpax")] + opts + ["-f", archive], None


def archive_of(family, kind):
    return ARCHIVES[kind]["cpio" if family == "cpio" else "tar"]


def outcome(family, opts, kind, state, who, n, user=False):
    d = os.path.join(tmp, f"{n}-{who}")
    prepare(d, state, NOBODY if user else None)
    argv, stdin = command(family, opts, archive_of(family, kind), who)
    rc, said = execute(argv, d, stdin, user)
    tree = snap(d)
    shutil.rmtree(d)
    return rc, said, tree


def untouched(state):
    d = os.path.join(tmp, f"untouched-{state}")
    prepare(d, state)
    tree = snap(d)
    shutil.rmtree(d)
    return tree


BEFORE = {state: untouched(state) for state in STATES}


def at_x(tree):
    return {k: v for k, v in tree.items() if k == "x" or k.startswith("x/")}


def member_kept(tree, state):
    """x is as it was before."""
    return state != "none" and at_x(tree) == at_x(BEFORE[state])


def x_kept(tree, state):
    """tree with x as it was before."""
    return {**{k: v for k, v in tree.items() if k not in at_x(tree)}, **at_x(BEFORE[state])}


def same_outcome(got, want):
    """None in want: either."""
    return all(w is None or g == w for g, w in zip(got, want))


def expected_from_peer(family, opts, kind, state, peer):
    """What trov must give where the peer gives peer = (failed, said, tree):
    the peer's result, except where the system deliberately differs."""
    failed, said, tree = peer
    tree = dict(tree)
    keeps = "-k" in opts or "--keep-old-files" in opts
    if family == "gtar" and "-U" not in opts and "--unlink-first" not in opts and state in ("newer", "same") \
            and not keeps:
        # The newer rule of the tar command lines: GNU tar replaces.
        return False, True, x_kept(tree, state)
    if family == "gtar" and kind == "dir" and state == "fulldir" and "--recursive-unlink" not in opts \
            and ("-U" in opts or "--unlink-first" in opts):
        # A full directory that cannot be unlinked first takes the member.
        tree["x"] = "d:750" if ROOT else "d:700"
        return False, True, tree
    unlinked_first = "-U" in opts or "--unlink-first" in opts
    if family == "gtar" and kind == "dir" and state in ("emptydir", "fulldir") and not ROOT and not unlinked_first:
        # Without -p a directory that is there keeps its mode; GNU tar gives
        # it the member's.
        tree["x"] = "d:700"
    if family == "cpio" and state == "fulldir" and kind != "dir" and failed is False and said:
        # GNU cpio exits 0 after it could not replace a full directory.
        return True, True, tree
    if family == "pax" and kind == "dir" and state == "emptydir" and "-k" not in opts:
        # pax recreates an empty directory; it is kept here, and without -p
        # keeps its mode.
        tree["x"] = "d:700"
    if family == "gtar" and kind == "dir" and state == "fulldir" and opts == ["--recursive-unlink"]:
        # GNU tar empties a directory that is there for a directory member;
        # here a directory is merged into, and only one in the way goes.
        return False, False, x_kept(tree, state) | {"x": "d:750" if ROOT else "d:700"}
    if not failed and not said and member_kept(tree, state):
        # What is kept may be said to be kept.
        return False, None, tree
    return failed, bool(said), tree


# ---- trov's own command line: its rules, no peer --------------------------

OWN = [[], ["-U"], ["-k"], ["-force-remove"], ["-U", "-force-remove"],
       ["-U", "-force-remove", "-remove-recursive"], ["-U", "-remove-first", "-force-remove"]]
MADE = {}  # member -> tree extracted into an empty directory


def own_expected(opts, kind, state):
    """(failed, said, tree) by the rules of the own command line."""
    unconditional, keep = "-U" in opts, "-k" in opts
    remove, recursive = "-force-remove" in opts, "-remove-recursive" in opts
    # The hard link's target is made in any case.
    kept = {**BEFORE[state], **{k: v for k, v in MADE[kind].items() if k != "x"}}
    made = {k: v for k, v in BEFORE[state].items() if k != "x" and not k.startswith("x/")}
    made.update(MADE[kind])
    if state == "none":
        return False, False, made
    if keep:
        return False, True, kept
    if not unconditional and state in ("newer", "same"):
        return False, True, kept
    if kind == "symlink" and state == "symfile" and not unconditional:
        return False, True, kept  # the same link is there
    if kind == "dir" and state in ("emptydir", "fulldir"):
        if state == "fulldir":
            made["x/inner"] = BEFORE[state]["x/inner"]
        if not ROOT and not ("-remove-first" in opts and state == "emptydir"):
            made["x"] = BEFORE[state]["x"]  # without -p it keeps its mode
        # -remove-first cannot take a full directory away: said, and merged.
        return False, state == "fulldir" and "-remove-first" in opts, made
    # A file is written over a file and replaces a link; all else is
    # removed first, which needs -force-remove (and -remove-recursive for a
    # full directory).
    in_place = kind == "file" and state not in ("emptydir", "fulldir", "fifo", "readonly" if not ROOT else "")
    if (not in_place and not remove) or (state == "fulldir" and not recursive):
        return True, True, kept
    return False, False, made


# ---- running the tables ---------------------------------------------------

jobs = []
n = 0
for family, opts, states in LINES:
    for kind in MEMBERS:
        for state in states or STATES:
            n += 1
            jobs.append(("peer", family, opts, kind, state, n))
for kind in MEMBERS:
    n += 1
    jobs.append(("made", "own", [], kind, "none", n))
    for opts in OWN:
        for state in STATES:
            n += 1
            jobs.append(("own", "own", opts, kind, state, n))
for opts in GTAR_REFUSED:
    n += 1
    jobs.append(("refused", "gtar", [opts], "file", "older", n))


def one(job):
    how, family, opts, kind, state, n = job
    if how in ("own", "made"):
        d = os.path.join(tmp, f"{n}-own")
        prepare(d, state)
        rc, said = execute([TROV, "-x", f"f={ARCHIVES[kind]['tar']}"] + opts, d)
        tree = snap(d)
        shutil.rmtree(d)
        return job, (rc, said, tree), None
    ours = outcome(family, opts, kind, state, "trov", n)
    peer = outcome(family, opts, kind, state, "peer", n) if how == "peer" else None
    return job, ours, peer


with ThreadPoolExecutor(max_workers=4) as pool:
    results = list(pool.map(one, jobs))

for (how, family, opts, kind, state, n), ours, peer in results:
    if how == "made":
        MADE[kind] = {k: v for k, v in ours[2].items() if k not in BEFORE["none"]}
for (how, family, opts, kind, state, n), (rc, said, tree), peer in results:
    label = f"{family} {' '.join(opts) or '(default)'}: {kind} over {state}"
    got = (rc != 0, bool(said), tree)
    if how == "peer":
        want = expected_from_peer(family, opts, kind, state, (peer[0] != 0, peer[1], peer[2]))
        detail = f"trov rc={rc} {said[:3]} {tree}\n      peer rc={peer[0]} {peer[1][:3]} {peer[2]}"
    elif how == "own":
        want = own_expected(opts, kind, state)
        detail = f"trov rc={rc} {said[:3]} {tree}\n      want {want}"
    elif how == "refused":
        check(f"{label}: refused", rc == 255 and f"Bad Option: {opts[0]}." in " ".join(said)
              and tree == BEFORE[state], f"rc={rc} {said[:3]}")
        continue
    else:
        continue
    check(label, same_outcome(got, want), detail)
    # The second name of a file written over keeps the old content.
    if state == "othername":
        check(f"{label}: the other name", tree.get("other") == "f:644:old", tree.get("other"))
    # Nothing beside the member's name is touched.
    check(f"{label}: the rest untouched", all(tree.get(k) == v for k, v in BEFORE[state].items()
                                            if k != "x" and not k.startswith("x/") and k != "other"), detail)

# ---- a file where a member's parent directory goes --------------------------
# It is not the member's to replace: every peer keeps it and fails the
# member, whatever its age, and so must trov under each of their lines.
PARENT_LINES = [("gtar", []), ("gtar", ["-U"]), ("cpio", ["-id"]), ("cpio", ["-idu"]), ("pax", ["-r"]),
                ("pax", ["-r", "-u"])]


def parent_archives(kind):
    src = os.path.join(tmp, "parent-src-" + kind)
    os.makedirs(os.path.join(src, "p"))
    q = os.path.join(src, "p", "q")
    if kind == "file":
        put(q, b"archived\n", T)
    elif kind == "dir":
        os.mkdir(q)
    elif kind == "symlink":
        os.symlink("lt", q)
    else:
        os.mkfifo(q)
    tar_file, cpio_file = os.path.join(tmp, f"parent-{kind}.tar"), os.path.join(tmp, f"parent-{kind}.cpio")
    subprocess.run(["tar", "--format=ustar", "-cf", tar_file, "p/q"], cwd=src, check=True)
    subprocess.run(["cpio", "-o", "--quiet", "-H", "odc", "-O", cpio_file], cwd=src, input=b"p/q\n", check=True)
    return {"tar": tar_file, "cpio": cpio_file}


def parent_one(job):
    family, opts, kind, mtime, n = job
    got = {}
    for who in ("peer", "trov"):
        d = os.path.join(tmp, f"{n}-parent-{who}")
        os.makedirs(d)
        put(os.path.join(d, "p"), mtime=mtime)
        argv, stdin = command(family, opts, PARENT[kind]["cpio" if family == "cpio" else "tar"], who)
        rc, said = execute(argv, d, stdin)
        got[who] = (rc, said, snap(d))
        shutil.rmtree(d)
    return job, got


PARENT = {kind: parent_archives(kind) for kind in ("file", "dir", "symlink", "fifo")}
parent_jobs = []
for family, opts in PARENT_LINES:
    for kind in PARENT:
        for mtime in (OLD, T + 100000):
            n += 1
            parent_jobs.append((family, opts, kind, mtime, n))
with ThreadPoolExecutor(max_workers=4) as pool:
    parent_results = list(pool.map(parent_one, parent_jobs))
for (family, opts, kind, mtime, n), got in parent_results:
    label = f"{family} {' '.join(opts) or '(default)'}: {kind} below a file of {mtime}"
    (rc, said, tree), peer = got["trov"], got["peer"]
    check(f"{label}: the peer keeps it", peer[2] == {"p": "f:644:old"} and peer[1], f"{peer}")
    check(f"{label}: kept, failed and said", tree == {"p": "f:644:old"} and rc != 0 and said, f"rc={rc} {said} {tree}")

# ---- as an ordinary user ---------------------------------------------------
# A read-only file in the way is unlinked where the peer unlinks it; a file
# written over takes the member's mode (less the umask) unless -p, as a new
# one would: a private member never stays readable by all.
USER_LINES = [("gtar", []), ("gtar", ["-U"]), ("cpio", ["-i"]), ("cpio", ["-iu"]), ("pax", ["-r"]),
              ("pax", ["-r", "-u"])]
user_jobs = []
for family, opts in USER_LINES:
    for kind in ("file", "symlink", "fifo"):
        for state in ("older", "readonly", "newer", "symdir"):
            n += 1
            user_jobs.append((family, opts, kind, state, n))


def user_one(job):
    family, opts, kind, state, n = job
    return job, outcome(family, opts, kind, state, "trov", n, True), outcome(family, opts, kind, state, "peer", n,
                                                                            True)


if ROOT:
    with ThreadPoolExecutor(max_workers=4) as pool:
        user_results = list(pool.map(user_one, user_jobs))
    for (family, opts, kind, state, n), ours, peer in user_results:
        label = f"as a user: {family} {' '.join(opts) or '(default)'}: {kind} over {state}"
        want = expected_from_peer(family, opts, kind, state, (peer[0] != 0, peer[1], peer[2]))
        check(label, same_outcome((ours[0] != 0, bool(ours[1]), ours[2]), want),
              f"trov rc={ours[0]} {ours[1][:3]} {ours[2]}\n      peer rc={peer[0]} {peer[1][:3]} {peer[2]}")

    # trov's own line, as a user: no removal without -force-remove, and the
    # mode of a file written over is the member's less the umask.
    for opts, state, want_rc, want_x in [
        ([], "readonly", 254, "f:444:old"),
        (["-force-remove"], "readonly", 0, "f:640:archived"),
        ([], "older", 0, "f:640:archived"),
        (["-U"], "newer", 0, "f:640:archived"),
    ]:
        n += 1
        d = os.path.join(tmp, f"{n}-user-own")
        prepare(d, state, NOBODY)
        if state == "older":
            os.chmod(os.path.join(d, "x"), 0o666)
        rc, said = execute([TROV, "-x", f"f={ARCHIVES['file']['tar']}", "umask=022"] + opts, d, user=True)
        tree = snap(d)
        shutil.rmtree(d)
        check(f"as a user: trov {' '.join(opts) or '(default)'} over {state}", rc == want_rc and
              tree.get("x") == want_x, f"rc={rc} {said[:3]} {tree.get('x')}")

finish()
