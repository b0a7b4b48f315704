#!/usr/bin/env python3
"""Builds the content-search benchmark's home folder from documents Debian
packages ship, plus PDF, ODT and Word documents made here from their text.

    make-corpus.py DIR [FILES] [SEED]

DIR/home gets about FILES files (default 100,000):
  - Documents/doc, Documents/man, Documents/info: /usr/share/doc, man pages
    and info manuals as shipped, compressed ones decompressed;
  - Documents/manuals: 2,500 English man pages of sections 1, 5 and 8
    rendered to plain text with groff;
  - Projects/...: headers, Python, Perl, CMake and Vim files as shipped;
  - Documents/Reports (PDF), Documents/Minutes (ODT), Documents/Letters
    (DOCX): documents made from paragraphs of the files above;
  - Notes (txt) and Wiki (md): short notes made the same way;
  - Backup/: copies of earlier files, until FILES is reached (homes hold
    backups).
Planted phrases (two made-up words, one phrase per file) go into txt, md,
pdf, odt and docx files; DIR/planted.json lists each phrase and its file.
"""
import gzip
import json
import multiprocessing
import os
import random
import re
import shutil
import subprocess
import sys
import zipfile

SOURCES = [
    ("/usr/share/doc", "Documents/doc"),
    ("/usr/share/man", "Documents/man"),
    ("/usr/share/info", "Documents/info"),
    ("/usr/share/common-licenses", "Documents/licenses"),
    ("/usr/include", "Projects/include"),
    ("/usr/lib/python3", "Projects/python"),
    ("/usr/share/perl", "Projects/perl"),
    ("/usr/share/perl5", "Projects/perl5"),
    ("/usr/share/cmake-3.25", "Projects/cmake"),
    ("/usr/share/vim", "Projects/vim"),
    ("/usr/share/i18n", "Projects/i18n"),
    ("/usr/share/X11", "Projects/X11"),
    ("/usr/share/mime", "Projects/mime"),
]
MAX_FILE = 4 << 20  # larger shipped files are left out
DOCUMENTS = {"pdf": 2000, "odt": 2000, "docx": 2000}
NOTES = {"txt": 1500, "md": 1500}
PLANTED_PER_TYPE = 12
MANUALS = 2500  # rendering takes about 0.1 s of CPU per page


def is_text(data):
    return b"\0" not in data[:8192]


def copy_sources(home):
    """Copies the shipped files; returns the relative paths of text files."""
    texts = []
    for source, target in SOURCES:
        for folder, dirs, files in os.walk(source):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(folder, name)
                if os.path.islink(path) or not os.path.isfile(path):
                    continue
                try:
                    if os.path.getsize(path) > MAX_FILE:
                        continue
                    if name.endswith(".gz"):
                        with gzip.open(path, "rb") as f:
                            data = f.read(MAX_FILE + 1)
                        name = name[:-3]
                    else:
                        with open(path, "rb") as f:
                            data = f.read()
                except (OSError, EOFError, gzip.BadGzipFile):
                    continue
                if len(data) > MAX_FILE or not is_text(data):
                    continue
                rel = os.path.join(target, os.path.relpath(folder, source), name)
                out = os.path.join(home, rel)
                os.makedirs(os.path.dirname(out), exist_ok=True)
                with open(out, "wb") as f:
                    f.write(data)
                texts.append(rel)
    return texts


def render(job):
    source, out = job
    try:
        with gzip.open(source, "rb") if source.endswith(".gz") else open(source, "rb") as f:
            roff = f.read()
        text = subprocess.run(
            ["groff", "-man", "-Tutf8", "-P-cbou"], input=roff, capture_output=True, timeout=30, check=False
        ).stdout
    except (OSError, EOFError, subprocess.TimeoutExpired):
        return None
    if not text.strip():
        return None
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(out, "wb") as f:
        f.write(text)
    return out


def render_manuals(home):
    jobs = []
    for section in ("man1", "man5", "man8"):
        folder = os.path.join("/usr/share/man", section)
        for name in sorted(os.listdir(folder)):
            base = re.sub(r"\.gz$", "", name)
            jobs.append((os.path.join(folder, name), os.path.join(home, "Documents/manuals", section, base + ".txt")))
    jobs = random.Random(7).sample(jobs, min(MANUALS, len(jobs)))
    with multiprocessing.Pool(3, initializer=os.nice, initargs=(10,)) as pool:
        done = [out for out in pool.imap_unordered(render, jobs, chunksize=16) if out]
    return [os.path.relpath(out, home) for out in done]


def paragraphs_of(home, rel, rng):
    """A few paragraphs of plain words from one text file."""
    with open(os.path.join(home, rel), "rb") as f:
        text = f.read(60000).decode("utf-8", "replace")
    words = re.findall(r"[A-Za-z][A-Za-z'-]{1,20}", text)
    if len(words) < 40:
        return None
    start = rng.randrange(max(1, len(words) - 600))
    words = words[start : start + rng.randint(150, 600)]
    return [" ".join(words[i : i + 60]) for i in range(0, len(words), 60)]


def made_up_word(rng):
    syllables = ["qua", "zor", "vel", "mix", "tup", "rhe", "bly", "oon", "kas", "dre", "fip", "gwu", "yst", "ple"]
    return "".join(rng.choice(syllables) for _ in range(3))


def pdf_bytes(paragraphs, title):
    lines = []
    for p in paragraphs:
        words = p.split()
        line = ""
        for w in words:
            if len(line) + len(w) + 1 > 90:
                lines.append(line)
                line = w
            else:
                line = f"{line} {w}".strip()
        lines.append(line)
        lines.append("")
    pages = [lines[i : i + 50] for i in range(0, len(lines), 50)] or [[""]]
    esc = lambda s: s.encode("ascii", "replace").decode().replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")
    objects = ["<< /Type /Catalog /Pages 2 0 R >>", None, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    kids = []
    for page in pages:
        stream = "BT /F1 10 Tf 60 760 Td 14 TL\n" + "\n".join(f"({esc(l)}) '" for l in page) + "\nET"
        objects.append(f"<< /Length {len(stream)} >>\nstream\n{stream}\nendstream")
        content = len(objects)
        objects.append(f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents {content} 0 R >>")
        kids.append(f"{len(objects)} 0 R")
    objects[1] = f"<< /Type /Pages /Kids [{' '.join(kids)}] /Count {len(kids)} >>"
    objects.append(f"<< /Title ({esc(title)}) /Author (Bench) >>")
    out = "%PDF-1.4\n"
    offsets = []
    for i, o in enumerate(objects):
        offsets.append(len(out))
        out += f"{i + 1} 0 obj\n{o}\nendobj\n"
    xref = len(out)
    out += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n" + "".join(f"{o:010d} 00000 n \n" for o in offsets)
    out += f"trailer\n<< /Size {len(objects) + 1} /Root 1 0 R /Info {len(objects)} 0 R >>\nstartxref\n{xref}\n%%EOF\n"
    return out.encode("latin-1")


def xml_escape(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def write_odt(path, paragraphs):
    body = "".join(f"<text:p>{xml_escape(p)}</text:p>" for p in paragraphs)
    content = (
        '<?xml version="1.0" encoding="UTF-8"?>'
        '<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
        'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2">'
        f"<office:body><office:text>{body}</office:text></office:body></office:document-content>"
    )
    manifest = (
        '<?xml version="1.0" encoding="UTF-8"?>'
        '<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">'
        '<manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.text"/>'
        '<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>'
        "</manifest:manifest>"
    )
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.text")
        z.writestr("content.xml", content, zipfile.ZIP_DEFLATED)
        z.writestr("META-INF/manifest.xml", manifest, zipfile.ZIP_DEFLATED)


def write_docx(path, paragraphs):
    w = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
    body = "".join(f'<w:p><w:r><w:t xml:space="preserve">{xml_escape(p)}</w:t></w:r></w:p>' for p in paragraphs)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(
            "[Content_Types].xml",
            '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>'
            "</Types>",
        )
        z.writestr(
            "_rels/.rels",
            '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>'
            "</Relationships>",
        )
        z.writestr("word/document.xml", f'<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="{w}"><w:body>{body}</w:body></w:document>')


FOLDERS = {"pdf": "Documents/Reports", "odt": "Documents/Minutes", "docx": "Documents/Letters", "txt": "Notes", "md": "Wiki"}


def make_documents(home, texts, rng):
    planted = []
    made = []
    kinds = [k for k, n in {**DOCUMENTS, **NOTES}.items() for _ in range(n)]
    counters = {}
    for kind in kinds:
        paragraphs = None
        while paragraphs is None:
            paragraphs = paragraphs_of(home, rng.choice(texts), rng)
        i = counters[kind] = counters.get(kind, 0) + 1
        rel = os.path.join(FOLDERS[kind], f"{i // 100:02d}", f"{kind}-{i:05d}.{kind}")
        if i <= PLANTED_PER_TYPE:
            phrase = f"{made_up_word(rng)} {made_up_word(rng)}"
            at = rng.randrange(len(paragraphs))
            words = paragraphs[at].split()
            cut = rng.randrange(len(words) + 1)
            paragraphs[at] = " ".join(words[:cut] + [phrase] + words[cut:])
            planted.append({"phrase": phrase, "kind": kind, "file": rel})
        out = os.path.join(home, rel)
        os.makedirs(os.path.dirname(out), exist_ok=True)
        if kind == "pdf":
            with open(out, "wb") as f:
                f.write(pdf_bytes(paragraphs, f"Report {i}"))
        elif kind == "odt":
            write_odt(out, paragraphs)
        elif kind == "docx":
            write_docx(out, paragraphs)
        elif kind == "md":
            with open(out, "w") as f:
                f.write(f"# Page {i}\n\n" + "\n\n".join(paragraphs) + "\n")
        else:
            with open(out, "w") as f:
                f.write("\n\n".join(paragraphs) + "\n")
        made.append(rel)
    return made, planted


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    target = int(sys.argv[2]) if len(sys.argv) > 2 else 100_000
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 13)
    home = os.path.join(root, "home")
    if os.path.exists(home):
        shutil.rmtree(home)
    os.makedirs(home)
    texts = copy_sources(home)
    texts += render_manuals(home)
    made, planted = make_documents(home, texts, rng)
    files = texts + made
    backups = 0
    pool = sorted(texts)
    rng.shuffle(pool)
    while len(files) + backups < target and pool:
        rel = pool.pop()
        out = os.path.join(home, "Backup", "2019", rel)
        os.makedirs(os.path.dirname(out), exist_ok=True)
        shutil.copyfile(os.path.join(home, rel), out)
        backups += 1
    with open(os.path.join(root, "planted.json"), "w") as f:
        json.dump(planted, f, indent=1)
    print(f"{len(texts)} shipped and rendered text files, {len(made)} made documents, {backups} backups: "
          f"{len(files) + backups} files in {home}")


if __name__ == "__main__":
    main()
