"""Removal of objects in the way of extracted members: what each removal
option allows, the questions asked on the controlling terminal and their
answers, trees removed by descriptor (links not followed, depth beyond any
descriptor or stack limit), and the volume question answered there too."""
import os
import pty
import resource
import select
import subprocess
from trovtest import TROV, run, expect, check, finish, tempdir
from tarbytes import header, data, archive

tmp = tempdir()
STATS = "trov: 1 blocks + 0 bytes (total of 10240 bytes = 10.00k).\n"
ARCHIVE = os.path.join(tmp, "f.tar")
with open(ARCHIVE, "wb") as out:
    out.write(archive(header(b"f", size=4, mode=0o644, mtime=1600000000) + data(b"new\n")))
OUTSIDE = os.path.join(tmp, "outside")
os.makedirs(OUTSIDE)
with open(os.path.join(OUTSIDE, "sentinel"), "w") as out:
    out.write("keep\n")
_n = 0


def fresh_tree():
    """A destination whose 'f' is a non-empty tree holding a link out."""
    global _n
    _n += 1
    dest = os.path.join(tmp, f"d{_n}")
    os.makedirs(os.path.join(dest, "f", "sub", "deeper"))
    for rel in ("f/a", "f/sub/b", "f/sub/deeper/c"):
        with open(os.path.join(dest, rel), "w") as out:
            out.write("old\n")
    os.symlink(OUTSIDE, os.path.join(dest, "f", "sub", "out"))
    os.chmod(os.path.join(dest, "f", "sub", "deeper"), 0o555)
    return dest


def replaced(dest):
    p = os.path.join(dest, "f")
    return os.path.isfile(p) and not os.path.islink(p) and open(p).read() == "new\n"


def outside_intact():
    return os.listdir(OUTSIDE) == ["sentinel"] and open(os.path.join(OUTSIDE, "sentinel")).read() == "keep\n"


# Without a terminal every question reads its end, which is a no.
CASES = [
    ("no removal option", [], 254, ["trov: File 'f' not removed.\n", "Cannot create 'f'.\n"], False),
    ("-force-remove keeps a non-empty directory", ["-force-remove"], 254,
     ["trov: Directory not empty. Nonempty directory 'f' not removed.\n"], False),
    ("-force-remove -remove-recursive", ["-force-remove", "-remove-recursive"], 0, [], True),
    ("-remove-first -force-remove -remove-recursive", ["-remove-first", "-force-remove", "-remove-recursive"],
     0, [], True),
    ("-ask-remove without a terminal", ["-ask-remove"], 254, ["trov: File 'f' not removed.\n"], False),
    ("-ask-remove -remove-recursive without a terminal", ["-ask-remove", "-remove-recursive"], 254,
     ["trov: File 'f' not removed.\n"], False),
]
for label, opts, rc, err_has, gone in CASES:
    dest = fresh_tree()
    r = run(["-x", f"f={ARCHIVE}", "-U"] + opts, argv0="trov", cwd=dest, stdin=None)
    expect(label, r, rc=rc, err_has=err_has, err=STATS if rc == 0 else None)
    check(f"{label}: replaced" if gone else f"{label}: tree kept", replaced(dest) == gone
          and (gone or os.path.exists(os.path.join(dest, "f", "sub", "deeper", "c"))), repr(os.listdir(dest)))
    check(f"{label}: nothing outside touched", outside_intact())


def on_terminal(args, answers, cwd):
    """Runs trov with a controlling terminal; answers are typed one per
    question as the prompts appear. Returns status and everything shown."""
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        os.execv(TROV, ["trov"] + args)
    shown = b""
    pending = list(answers)
    while True:
        ready, _, _ = select.select([fd], [], [], 20)
        if not ready:
            os.kill(pid, 9)
            break
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
        asked = shown.count(b"Y(es)/N(o) :") + shown.count(b"<RETURN>")
        while pending and asked > len(answers) - len(pending):
            os.write(fd, pending.pop(0))
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status), shown.decode("utf-8", "replace").replace("\r\n", "\n")


ASK = "remove 'f' ? Y(es)/N(o) :"
RECURSIVE = "Recursive remove nonempty 'f' ? Y(es)/N(o) :"
TERMINAL_CASES = [
    # Yes twice removes the whole tree without further questions; only an
    # answer's first character counts, and a long answer does not spill
    # into the next question.
    ("yes, yes", ["-ask-remove"], [b"yes please\n", b"Yes\n"], 0, [ASK, RECURSIVE], True),
    ("no", ["-ask-remove"], [b"n\n"], 254, [ASK, "File 'f' not removed."], False),
    ("yes, then no to the tree", ["-ask-remove"], [b"y\n", b"\n"], 254,
     [ASK, RECURSIVE, "Nonempty directory 'f' not removed."], False),
    # With -remove-recursive every entry is asked for; one no keeps the tree.
    ("recursive asks per entry", ["-ask-remove", "-remove-recursive"], [b"y\n"] * 3 + [b"n\n"] + [b"y\n"] * 20, 254,
     [ASK, "remove 'f/"], False),
]
for label, opts, answers, rc, shown_has, gone in TERMINAL_CASES:
    dest = fresh_tree()
    status, shown = on_terminal(["-x", f"f={ARCHIVE}", "-U"] + opts, answers, dest)
    check(f"terminal {label}: status", status == rc, f"{status} {shown!r}")
    for text in shown_has:
        check(f"terminal {label}: shows {text!r}", text in shown, repr(shown))
    check(f"terminal {label}: outcome", replaced(dest) == gone, repr(shown))
    check(f"terminal {label}: nothing outside touched", outside_intact())
    if label == "yes, yes":
        check("two questions only", shown.count("? Y(es)/N(o) :") == 2, repr(shown))
    if label == "recursive asks per entry":
        check("the refused entry is reported", "File 'f/" in shown and "' not removed." in shown, repr(shown))

# A tree far deeper than the descriptors allowed and than any recursion
# would survive, with a file at the bottom.
dest = os.path.join(tmp, "deep")
os.makedirs(os.path.join(dest, "f"))
fd = os.open(os.path.join(dest, "f"), os.O_RDONLY)
for _ in range(10000):
    os.mkdir("d", dir_fd=fd)
    nfd = os.open("d", os.O_RDONLY, dir_fd=fd)
    os.close(fd)
    fd = nfd
os.close(os.open("bottom", os.O_CREAT | os.O_WRONLY, 0o644, dir_fd=fd))
os.close(fd)


def few_descriptors():
    resource.setrlimit(resource.RLIMIT_NOFILE, (32, 32))


p = subprocess.run([TROV, "-x", f"f={ARCHIVE}", "-U", "-force-remove", "-remove-recursive"], cwd=dest,
                   capture_output=True, preexec_fn=few_descriptors, env={**os.environ, "LC_ALL": "C"}, timeout=300)
check("10000 levels removed with 32 descriptors", p.returncode == 0 and replaced(dest),
      f"{p.returncode} {p.stderr[-400:]!r}")

# The volume question is answered on the terminal too.
vol = os.path.join(tmp, "vol")
os.makedirs(os.path.join(vol, "src"))
with open(os.path.join(vol, "src", "data"), "wb") as out:
    out.write(os.urandom(400000))
status, shown = on_terminal(["-c", "-multivol", "tsize=300k", "f=v1", "f=v2", "src"], [b"\n"], vol)
check("volume question answered on the terminal", status == 0 and os.path.getsize(os.path.join(vol, "v2")) > 0
      and "Mount volume #2 on 'v2' and hit <RETURN>" in shown, f"{status} {shown!r}")
r = run(["-t", "-multivol", "f=v1", "f=v2", "new-volume-script=true"], argv0="trov", cwd=vol)
expect("both volumes list the file", r, rc=0, out="<none> --Volume Header--\nsrc/\nsrc/data\n")

finish()
