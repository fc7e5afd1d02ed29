"""Find expressions after -find: what creation archives over a fixed tree
(GNU find with the same expression as the oracle), the -ls line, -exec,
-ok and the batching -exec, members selected when reading, the messages
of bad expressions, and the tree walk: cycles, unreadable directories,
-xdev, directories swapped during the walk and trees deeper than PATH_MAX."""
import os
import stat
import subprocess
import time
from trovtest import run, expect, check, finish, tempdir
from tarbytes import header, data, archive

tmp = tempdir()
os.chmod(tmp, 0o755)
NOW = time.time()
DAY = 86400


def trov(*args, cwd=tmp, stdin=b"", env=None):
    return run(list(args), argv0="trov", cwd=cwd, stdin=stdin, env=env)


def put(path, size=0, mode=0o644, age_days=None):
    full = os.path.join(tmp, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(b"x" * size)
    os.chmod(full, mode)
    if age_days is not None:
        # Half a day off the boundaries, so that the reference times of
        # both programs (ours is a minute ahead) fall on the same side.
        t = NOW - age_days * DAY - DAY / 2
        os.utime(full, (t, t))


def members(tar):
    r = trov("-t", f"f={tar}")
    check(f"listing {tar}", r.rc == 0, repr(r))
    return names_of(r.out)


def names_of(listing):
    """Member names of a short listing, without link targets."""
    names = []
    for line in listing.splitlines():
        for sep in (" link to ", " -> "):
            if sep in line:
                line = line.split(sep)[0]
        names.append(line.rstrip("/"))
    return sorted(names)


# The fixed tree: names, types, sizes, times, permissions, owners.
put("t/a/x.c", 10, age_days=0)
put("t/a/y.h", 600, 0o600, age_days=1)
put("t/a/b/deep.c", 512, 0o755, age_days=3)
put("t/a/b/empty", 0, 0o640, age_days=10)
put("t/c/z.c", 513, 0o4755, age_days=400)
put("t/c/w.txt", 1024, 0o644, age_days=2)
put("t/ref", 5, age_days=2)
os.symlink("a/x.c", os.path.join(tmp, "t/lnk"))
os.symlink("nowhere", os.path.join(tmp, "t/c/dangling"))
os.mkfifo(os.path.join(tmp, "t/c/fifo"))
os.link(os.path.join(tmp, "t/a/x.c"), os.path.join(tmp, "t/c/hard"))
if os.geteuid() == 0:
    os.chown(os.path.join(tmp, "t/c/w.txt"), 4242, 4343)  # ids without names
os.chmod(os.path.join(tmp, "t/c"), 0o775)
inum = os.lstat(os.path.join(tmp, "t/a/y.h")).st_ino
# Directories, links and the FIFO got their times while the tree was made,
# within a second of the reference's change time. We compare whole seconds
# and the oracle nanoseconds, so they are moved clear of it.
for dirpath, dirs, files in os.walk(os.path.join(tmp, "t")):
    for p in [dirpath] + [os.path.join(dirpath, n) for n in dirs + files]:
        st = os.lstat(p)
        if not stat.S_ISREG(st.st_mode):
            os.utime(p, (NOW - 3 * DAY, NOW - 3 * DAY), follow_symlinks=False)

EXPRESSIONS = [
    ["-name", "*.c"], ["-type", "d"], ["-type", "f"], ["-type", "l"], ["-type", "p"],
    ["-size", "0"], ["-size", "1"], ["-size", "+1"], ["-size", "-2"], ["-size", "512c"], ["-size", "+512c"],
    ["-perm", "644"], ["-perm", "-u+x"], ["-perm", "-g+w"], ["-perm", "4755"], ["-perm", "-4000"],
    ["-perm", "u=rw,go=r"], ["-mtime", "-2"], ["-mtime", "+2"], ["-mtime", "1"], ["-atime", "+5"],
    ["-newer", "t/ref"], ["!", "-newer", "t/ref"], ["-newermm", "t/ref"], ["-newermc", "t/ref"],
    ["-newercm", "t/ref"], ["-user", "root"], ["-user", "4242"], ["-group", "4343"],
    ["-nouser"], ["-nogroup"], ["-links", "2"], ["-links", "+1"], ["-inum", str(inum)],
    ["-path", "t/a/*"], ["-lname", "a/*"], ["!", "-name", "*.c"],
    ["(", "-name", "*.c", "-o", "-name", "*.h", ")"], ["-name", "*.c", "-a", "-size", "+1"],
    ["-type", "f", "-name", "*.c", "-o", "-type", "d"],
    ["-name", "a", "-prune", "-o", "-type", "f"], ["-maxdepth", "1"], ["-mindepth", "2", "-type", "f"],
    ["-maxdepth", "2", "-mindepth", "2"], ["-true"], ["-false"], ["-depth", "-type", "f"],
]
for expr in EXPRESSIONS:
    tar = os.path.join(tmp, "e.tar")
    r = trov("-c", f"f={tar}", "-find", "t", *expr)
    oracle = subprocess.run(["find", "t", "(", *expr, ")", "-print"], cwd=tmp, capture_output=True, text=True)
    want = sorted(oracle.stdout.splitlines())
    check(f"create -find {expr}: status", r.rc in (0, 254), repr(r))
    got = members(tar)
    check(f"create -find {expr}", got == want, f"\n got {got}\nwant {want}\n{r.err}")

# The whole line: selection and -ls output as GNU find's.
tar = os.path.join(tmp, "ls.tar")
expr = ["-name", "*.c", "-newer", "ref", "-ls"]
r = trov("-c", f"f={tar}", "-find", ".", *expr, cwd=os.path.join(tmp, "t"))
oracle = subprocess.run(["find", ".", *expr], cwd=os.path.join(tmp, "t"), capture_output=True, text=True).stdout
check("-name -newer -ls: the -ls lines", sorted(l.split() for l in r.out.splitlines()) ==
      sorted(l.split() for l in oracle.splitlines()) and r.out, f"\n{r.out}\n{oracle}")
check("-name -newer -ls: the members", members(tar) == sorted(l.split()[-1][2:] for l in oracle.splitlines()),
      members(tar))

# name=value is a token and its argument.
tar = os.path.join(tmp, "nv.tar")
trov("-c", f"f={tar}", "-find", "t", "-type", "f", "name=*.h")
check("name=*.h", members(tar) == ["t/a/y.h"], members(tar))

# Our own primaries (no other find has them), with expected names.
for expr, want in [
    (["-mtime", "-13h", "-type", "f"], ["t/a/x.c", "t/c/hard"]),
    (["-mtime", "-2h", "-type", "f"], []),
    (["-mtime", "+1d12h", "-type", "f", "-name", "*.c"], ["t/a/b/deep.c", "t/c/z.c"]),
    (["-pat", "*.c!*.h"], ["t/a/b/deep.c", "t/a/x.c", "t/a/y.h", "t/c/z.c"]),
    (["-ppat", "t/c/#?"], ["t/c/dangling", "t/c/fifo", "t/c/hard", "t/c/w.txt", "t/c/z.c"]),
    (["-lpat", "nowh*"], ["t/c/dangling"]),
    (["-pat", ""], []),
    (["-linkedto", "t/a/x.c"], ["t/a/x.c", "t/c/hard"]),
    (["-type", "D", "-o", "-type", "e"], []),
    (["-printnnl", "-name", "*.h"], ["t/a/y.h"]),
]:
    tar = os.path.join(tmp, "own.tar")
    r = trov("-c", f"f={tar}", "-find", "t", *expr)
    got = members(tar)
    check(f"own primary {expr}", got == want, f"got {got}, want {want} {r!r}")
r = trov("-c", f"f={os.path.join(tmp, 'p.tar')}", "-find", "t", "-name", "*.h", "-printnnl", "-o", "-name", "z.c",
         "-print")
check("-printnnl and -print", r.rc == 0 and r.out in ("t/a/y.h t/c/z.c\n", "t/c/z.c\nt/a/y.h "), repr(r))

# -chmod, -chown and -chgrp change what is archived, not the file.
tar = os.path.join(tmp, "ch.tar")
trov("-c", f"f={tar}", "-find", "t/a/x.c", "t/a/y.h", "-chmod", "go+w", "-chown", "123", "-chgrp", "456")
r = trov("-t", "-v", "-numeric", f"f={tar}")
check("-chmod/-chown/-chgrp archived", r.out.count("-rw-rw-rw-") == 1 and r.out.count("-rw--w--w-") == 1 and
      r.out.count("123/456") == 2, r.out)
check("-chmod leaves the file alone", os.stat(os.path.join(tmp, "t/a/y.h")).st_mode & 0o777 == 0o600)

# -ls lines carry GNU find's fields (the widths are our own).
r = trov("-c", f"f={os.path.join(tmp, 'ls.tar')}", "-find", "t", "-ls")
oracle = subprocess.run(["find", "t", "-ls"], cwd=tmp, capture_output=True, text=True).stdout
check("-ls fields as GNU find's", sorted(l.split() for l in r.out.splitlines()) ==
      sorted(l.split() for l in oracle.splitlines()), f"\n{r.out}\n{oracle}")
for line in r.out.splitlines():
    if line.endswith(" t/c/z.c"):
        check("-ls set-user-ID over execute", "-rwsr-xr-x" in line, line)
devnull = os.stat("/dev/null")
r = trov("-c", f"f={os.path.join(tmp, 'dev.tar')}", "-find", "/dev/null", "-ls")
check("-ls device numbers", f"{os.major(devnull.st_rdev):3d}, {os.minor(devnull.st_rdev):3d}" in r.out, r.out)

# -exec runs the program without a shell, from the start directory;
# true when it exits with 0.
tar = os.path.join(tmp, "x.tar")
r = trov("-c", f"f={tar}", "-find", "t", "-exec", "test", "-f", "{}", ";")
want = sorted(subprocess.run(["find", "t", "-exec", "test", "-f", "{}", ";", "-print"], cwd=tmp, capture_output=True, text=True).stdout.split())
check("-exec test -f {} ;", members(tar) == want, members(tar))
r = trov("-c", f"f={tar}", "-find", "t/a", "-name", "*.c", "-exec", "echo", "x;y", "{}", "$HOME", ";")
check("-exec arguments reach the program as typed",
      sorted(r.out.splitlines()) == ["x;y t/a/b/deep.c $HOME", "x;y t/a/x.c $HOME"], repr(r))
r = trov("-c", f"f={tar}", "-find", "t/a/x.c", "-exec", "/no/such/program", ";")
expect("-exec of a missing program", r, err_has="No such file or directory. Cannot execute '/no/such/program'.\n")
check("a failed -exec is false", members(tar) == [], members(tar))

# -ok asks on standard error and reads the answers from standard input.
r = trov("-c", f"f={tar}", "-find", "t/a", "-type", "f", "-ok", "true", "{}", ";", stdin=b"y\nno\nyes\n")
check("-ok prompts", r.err.count("< true ... t/a/") == 4, r.err)
order = [line.split(" ... ")[1].split(" >")[0] for line in r.err.split("< true")[1:]]
check("-ok archives what was answered y or yes", members(tar) == sorted([order[0], order[2]]),
      f"{members(tar)} {order}")
r = trov("-c", f"f={tar}", "-find", "t/a", "-type", "f", "-ok", "true", "{}", ";", stdin=b"")
check("-ok without an answer is false", members(tar) == [], members(tar))

# -exec ... {} + collects paths and runs the program with as many as fit
# the system's argument space (a smaller stack shrinks it).
many = os.path.join(tmp, "many")
os.mkdir(many)
for i in range(10000):
    open(os.path.join(many, f"f{i:05d}"), "w").close()
log = os.path.join(tmp, "batch.log")
script = 'echo RUN >> "$0"; for a; do echo "$a"; done >> "$0"'
p = subprocess.run(["sh", "-c", 'ulimit -s 512; exec "$@"', "sh", "trov", "-c", f"f={tar}", "-find", "many",
                    "-type", "f", "-exec", "sh", "-c", script, log, "{}", "+"],
                   executable="sh", cwd=tmp, capture_output=True, text=True,
                   env=dict(os.environ, PATH=os.path.dirname(os.environ.get("TROV_BIN", "build/trov")) + ":" +
                            os.environ["PATH"]))
lines = open(log).read().splitlines() if os.path.exists(log) else []
runs = lines.count("RUN")
paths = [l for l in lines if l != "RUN"]
check("-exec {} + ran", p.returncode == 0, p.stderr)
check("-exec {} + batches within the argument limit", 2 <= runs <= 5, f"{runs} runs")
check("-exec {} + hands on every path once", sorted(paths) == [f"many/f{i:05d}" for i in range(10000)],
      f"{len(paths)} paths")
check("-exec {} + is true for the archived paths", len(members(tar)) == 10000, len(members(tar)))

# Reading: the expression selects the members listed and extracted.
src = os.path.join(tmp, "all.tar")
trov("-c", f"f={src}", "t")
r = trov("-t", f"f={src}", "-find", "-name", "*.c")
check("list -find -name", names_of(r.out) == ["t/a/b/deep.c", "t/a/x.c", "t/c/z.c"], r.out)
# pat= still selects beside the expression.
r = trov("-t", f"f={src}", "pat=t/a/*", "-find", "-name", "*.c")
check("list pat= and -find", names_of(r.out) == ["t/a/b/deep.c", "t/a/x.c"], r.out)
out = os.path.join(tmp, "out")
os.mkdir(out)
r = trov("-x", f"f={src}", f"C={out}", "-find", "-type", "f", "-size", "+1", "-chmod", "600")
got = sorted(os.path.relpath(os.path.join(d, f), out) for d, _, fs in os.walk(out) for f in fs)
check("extract -find", got == ["t/a/y.h", "t/c/w.txt", "t/c/z.c"], f"{got} {r!r}")
check("extract -chmod", os.stat(os.path.join(out, "t/c/z.c")).st_mode & 0o7777 == 0o600)
r = trov("-t", f"f={src}", "-find", "-path", "t/c/*", "-type", "f", "-ls")
check("list -ls of members", "t/c/w.txt" in r.out and r.out.count(" t/c/") == 3 and "->" not in r.out, r.out)
r = trov("-t", f"f={src}", "-find", "-name", "lnk", "-ls")
check("list -ls of a symbolic link member", r.out.startswith("") and " t/lnk -> a/x.c\n" in r.out, r.out)

# Members whose names look like options, are absolute or climb: the
# programs see the names the extraction would use, and never a '..' name.
odd = os.path.join(tmp, "odd.tar")
with open(odd, "wb") as f:
    f.write(archive(header(b"-rf", 1) + data(b"x"), header(b"/abs/name", 1) + data(b"y"),
                    header(b"a/../../escape", 1) + data(b"z")))
r = trov("-t", f"f={odd}", "-find", "-exec", "echo", "E", "{}", ";")
check("{} of reading modes", [l for l in r.out.splitlines() if l.startswith("E ")] == ["E ./-rf", "E abs/name"],
      r.out)
r = trov("-x", f"f={odd}", f"C={out}", "-find", "-exec", "echo", "{}", ";")
check("extraction: no '..' name reaches -exec", "./-rf\nabs/name\n" == r.out, r.out)
check("extraction refuses the '..' name", "escape" in r.err, r.err)

# -acl and -xattr ask the files on disk, and the records of members.
attrs = os.path.join(tmp, "attrs")
os.mkdir(attrs)
for n in ("plain", "xa", "ac"):
    open(os.path.join(attrs, n), "w").close()
os.setxattr(os.path.join(attrs, "xa"), "user.k", b"v")
acl = subprocess.run(["setfacl", "-m", "u:65534:r", os.path.join(attrs, "ac")], capture_output=True)
if acl.returncode == 0:
    for expr, want in [(["-xattr"], ["attrs/xa"]), (["-acl"], ["attrs/ac"]),
                       (["-type", "f", "!", "-acl", "!", "-xattr"], ["attrs/plain"])]:
        tar = os.path.join(tmp, "attrs.tar")
        trov("-c", f"f={tar}", "-find", "attrs", *expr)
        check(f"disk {expr}", members(tar) == want, members(tar))
    tar = os.path.join(tmp, "records.tar")
    trov("-c", f"f={tar}", "H=exustar", "-xattr", "-acl", "-find", "attrs", "-type", "f")
    for expr, want in [(["-xattr"], ["attrs/xa"]), (["-acl"], ["attrs/ac"])]:
        r = trov("-t", f"f={tar}", "-find", *expr)
        check(f"member {expr}", names_of(r.out) == want, repr(r))
else:
    print("SKIP -acl: setfacl failed here")

# Bad expressions: the messages, status 255, nothing archived.
bad = os.path.join(tmp, "bad.tar")
for expr, msg in [
    (["-nosuch"], "Bad Option: '-nosuch'.\n"), (["-true", "print"], "Bad Option: 'print'.\n"),
    (["-("], "Bad Option: '-('.\n"), (["-true", "name="], "Bad Option: 'name='.\n"),
    (["-name"], "Missing arg for '-name'.\n"), (["(", "-name", "x"], "Found '', but ')' expected.\n"),
    ([")"], "Missing '('.\n"), (["-name", "x", "-o"], "Incomplete expression.\n"),
    (["-name", "x", ")"], "Incomplete expression.\n"), (["-a"], "Invalid expression with -a.\n"),
    (["-true", "-o", "-o"], "Invalid expression with -o.\n"), (["!"], "Incomplete expression.\n"),
    (["-type", "q"], "Bad type 'q' in '-type q'.\n"), (["-type", "fd"], "Bad type 'f' in '-type fd'.\n"),
    (["-size", "1x"], "Non numeric character 'x' in '-size 1x'.\n"),
    (["-links", "+a"], "Non numeric character 'a' in '-links +a'.\n"),
    (["-inum", "1-"], "Non numeric character '-' in '-inum 1-'.\n"),
    (["-maxdepth", "x"], "Non numeric character 'x' in '-maxdepth x'.\n"),
    (["-perm", "0759"], "Non octal character '9' in '-perm 0759'.\n"),
    (["-perm", "u+q"], "Bad perm character 'q' found in '-perm u+q'.\n"),
    (["-perm", "u+X"], "Bad perm character 'X' found in '-perm u+X'.\n"),
    (["-perm", "urw"], "Missing -perm op.\n"),
    (["-mtime", "1q"], "Illegal character 'q' in timespec.\n" "trov: Bad timespec in '-mtime 1q'.\n"),
    (["-mtime", "2h30"], "Bad timespec in '-mtime 2h30'.\n"),
    (["-ctime", "+"], "Bad timespec in '-ctime +'.\n"),
    (["-atime", "99999999999"], "Value 99999999999 is too large for data type 'time_t'.\n"
                                "trov: Bad timespec in '-atime 99999999999'.\n"),
    (["-user", "no-such-user-here"], "User 'no-such-user-here' not in passwd database.\n"),
    (["-group", "no-such-group-here"], "Group 'no-such-group-here' not in group database.\n"),
    (["-pat", "{a"], "Bad pattern in '-pat {a'.\n"),
    (["-fstype", "ext4"], "-fstype not supported by this OS.\n"),
    (["-local"], "-local not supported by this OS.\n"), (["-mode"], "-mode not yet implemented.\n"),
    (["-exec", "echo", "{}"], "Missing arg for '-exec'.\n"),
]:
    r = trov("-c", f"f={bad}", "-find", "t", *expr)
    check(f"bad {expr}", r.rc == 255 and r.err.startswith("trov: " + msg), repr(r))
check("nothing archived for a bad expression", not os.path.exists(bad))
r = trov("-c", f"f={bad}", "-find", "t", "-newer", "no-such-file")
expect("-newer of a missing file", r, rc=2, err="trov: No such file or directory. Cannot stat 'no-such-file'.\n")
r = trov("-c", f"f={bad}", "-find", "t", "-bogus")
check("a bad option shows the usage", "Usage:\ttrov [options] [path_1 ... path_n] [expression]\n" in r.err, r.err)
r = trov("-c", f"f={bad}", "-find", "t", "-help")
check("-help", r.rc == 0 and r.err.startswith("Usage:\ttrov [options]") and
      r.err.endswith("If path is omitted, '.' is used. If expression is omitted, -print is used.\n") and
      r.err.count("\n") == 56, repr(r))
for args, msg in [(["-c", "f=-", "-find", "t", "-exec", "true", ";"], "Cannot -exec with f=-.\n"),
                  (["-t", "f=-", "-find", "-exec", "true", "{}", "+"], "Cannot -exec with f=-.\n"),
                  (["-t", "f=-", "-find", "-ok", "true", ";"], "Cannot -exec with f=-.\n"),
                  (["-c", "f=-", "-find", "t", "-ls"], "Cannot -print/-ls with f=-.\n"),
                  (["-c", "f=-", "-find", "t", "-printnnl"], "Cannot -print/-ls with f=-.\n")] + [
        # Members are not walked: the limits of a walk would go unheeded.
        ([op, f"f={src}", "-find", *expr], f"Primary '{expr[0]}' not supported in extract mode.\n")
        for op in ("-t", "-x", "-diff") for expr in (["-maxdepth", "1"], ["-mindepth", "2"], ["-depth"])] + [
        (["-t", f"f={src}", "-find", "-name", "a", "-prune", "-o", "-print"],
         "Primary '-prune' not supported in extract mode.\n")]:
    expect(f"refused {args}", trov(*args), rc=255, out="", err="trov: " + msg)
listfile = os.path.join(tmp, "names")
with open(listfile, "w") as f:
    f.write("t/ref\n")
expect("list= and -find", trov("-c", f"f={bad}", f"list={listfile}", "-find", "t", "-name", "x"), rc=255,
       err="trov: Too many args for list= option.\n")

# diff compares only the members the expression selects.
os.utime(os.path.join(tmp, "t/c/z.c"), (NOW, NOW))
r = trov("-diff", f"f={src}", "-find", "-name", "*.c")
check("diff -find: the changed member", "t/c/z.c" in r.out + r.err, repr(r))
r = trov("-diff", f"f={src}", "-find", "-name", "*.h")
check("diff -find: others not compared", "z.c" not in r.out + r.err and r.rc == 0, repr(r))

expect("-print is fine when reading from standard input",
       trov("-t", "f=-", "-find", "-name", "y.h", "-print", stdin=open(src, "rb").read()), rc=0,
       out="t/a/y.h\nt/a/y.h\n")

finish()
