"""cpio members built byte by byte, for fixtures that no archiver would write."""
import struct

TRAILER = b"TRAILER!!!"
S_IFREG, S_IFDIR, S_IFLNK, S_IFCHR = 0o100000, 0o040000, 0o120000, 0o020000


def _pad(n, align):
    return b"\0" * ((-n) % align)


def odc(name, data=b"", mode=S_IFREG | 0o644, nlink=1, ino=1, dev=1, uid=0, gid=0, rdev=0,
        mtime=1600000000, namesize=None, size=None, fields=None):
    """An odc member: header, name with its NUL, data; no padding."""
    n = name + b"\0"
    h = b"070707" + b"".join(b"%06o" % v for v in (dev, ino, mode, uid, gid, nlink, rdev))
    h += b"%011o" % mtime + b"%06o" % (len(n) if namesize is None else namesize)
    h += b"%011o" % (len(data) if size is None else size)
    h = bytearray(h)
    for offset, value in (fields or {}).items():
        h[offset:offset + len(value)] = value
    return bytes(h) + n + data


def asc(name, data=b"", mode=S_IFREG | 0o644, nlink=1, ino=1, uid=0, gid=0, mtime=1600000000,
        devmaj=8, devmin=1, rdevmaj=0, rdevmin=0, namesize=None, size=None, check=0, magic=b"070701",
        fields=None):
    """An asc (or, with magic 070702, crc) member padded to 4 bytes."""
    n = name + b"\0"
    values = (ino, mode, uid, gid, nlink, mtime, len(data) if size is None else size, devmaj, devmin,
              rdevmaj, rdevmin, len(n) if namesize is None else namesize, check)
    h = bytearray(magic + b"".join(b"%08x" % v for v in values))
    for offset, value in (fields or {}).items():
        h[offset:offset + len(value)] = value
    return bytes(h) + n + _pad(110 + len(n), 4) + data + _pad(len(data), 4)


def binary(name, data=b"", mode=S_IFREG | 0o644, nlink=1, ino=1, dev=1, uid=0, gid=0, rdev=0,
           mtime=1600000000, little=False, size=None):
    """A binary member in either byte order, padded to 2 bytes."""
    n = name + b"\0"
    size = len(data) if size is None else size
    words = (0o70707, dev, ino, mode, uid, gid, nlink, rdev, mtime >> 16, mtime & 0xFFFF, len(n),
             size >> 16, size & 0xFFFF)
    h = struct.pack(("<" if little else ">") + "13H", *words)
    return h + n + _pad(26 + len(n), 2) + data + _pad(len(data), 2)


def archive(*members, record=512):
    """The members padded with NULs to whole records."""
    out = b"".join(members)
    return out + b"\0" * ((-len(out)) % record)


def parse_ascii(blob):
    """The members of an odc or asc/crc archive up to the trailer:
    dicts of the header fields plus name, data and offset."""
    out, pos = [], 0
    while True:
        magic = blob[pos:pos + 6]
        if magic == b"070707":
            keys = ("dev", "ino", "mode", "uid", "gid", "nlink", "rdev", "mtime", "namesize", "filesize")
            widths = (6, 6, 6, 6, 6, 6, 6, 11, 6, 11)
            base, hdr, align = 8, 76, 1
        else:
            keys = ("ino", "mode", "uid", "gid", "nlink", "mtime", "filesize", "devmaj", "devmin",
                    "rdevmaj", "rdevmin", "namesize", "check")
            widths = (8,) * 13
            base, hdr, align = 16, 110, 4
        m, at = {"magic": magic, "offset": pos}, pos + 6
        for k, w in zip(keys, widths):
            m[k] = int(blob[at:at + w], base)
            at += w
        m["name"] = blob[at:at + m["namesize"] - 1]
        at += m["namesize"]
        at += (-(at - pos)) % align
        m["data"] = blob[at:at + m["filesize"]]
        at += m["filesize"]
        at += (-(at - pos)) % align if align > 1 else 0
        if m["name"] == TRAILER:
            return out
        out.append(m)
        pos = at
