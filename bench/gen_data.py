#!/usr/bin/env python3
"""Writes one of the benchmark's data sets: the same names and bytes for the same seed and sizes.

Usage: gen_data.py SET DIR [--quick] [--seed N]   (SET is a, b, c, l or m; DIR must not exist)

  a  one file of 1 GiB (quick: 100 MiB)
  b  100,000 small files of 100 bytes to 20 KiB in nested directories, names with capitals;
     10,000 of them are copies of other files of the tree (quick: 10,000 and 1,000)
  c  1,000 files of 1 to 4 MiB, each with one copy in another directory: 2,000 files
     (quick: 100 and 100)
  l  two sparse files of 3 GiB with the same bytes: 1 MiB of data at every 256 MiB, holes
     between (quick: 300 MiB, data at every 32 MiB)
  m  1,000,000 files of 1 to 400 bytes in 1,000 directories, 100,000 of them copies
     (quick: 100,000 in 100, 10,000 copies)

No name begins with a dot. Every file that is not a copy begins with 32 bytes of its own, so no
two of them are equal; the rest of its bytes come from a fixed pseudo-random pool.
"""

import argparse
import hashlib
import os
import sys

MASK64 = (1 << 64) - 1
POOL_SIZE = 64 << 20
CHUNK = 1 << 20
KIB = 1024
MIB = 1024 * KIB


class SplitMix64:
    """A small generator whose sequence is the same on every machine and Python version."""

    def __init__(self, seed):
        self.state = seed & MASK64

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK64
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK64
        return z ^ (z >> 31)

    def below(self, n):
        return self.next() % n

    def between(self, low, high):
        return low + self.below(high - low + 1)


class Writer:
    """Writes files of given sizes whose bytes follow from the seed and each file's tag."""

    def __init__(self, seed):
        self.seed = seed
        self.rng = SplitMix64(seed)
        self.pool = memoryview(hashlib.shake_256(b"twinlyst-bench-%d" % seed).digest(POOL_SIZE))

    def content(self, tag, size):
        """Yields the bytes of one distinct file, chunk by chunk."""
        head = hashlib.sha256(b"%d/%s" % (self.seed, tag.encode())).digest()[:size]
        yield head
        left = size - len(head)
        while left > 0:
            n = min(left, CHUNK)
            start = self.rng.below(POOL_SIZE - n + 1)
            yield self.pool[start:start + n]
            left -= n

    def write(self, path, tag, size):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            for part in self.content(tag, size):
                f.write(part)


def copy_file(source, target):
    """A real second file with the same bytes (no link, so every tool sees two files)."""
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(source, "rb") as f:
        data = f.read()
    with open(target, "wb") as f:
        f.write(data)


def make_one_file(root, writer, quick):
    size = 100 * MIB if quick else 1024 * MIB
    writer.write(os.path.join(root, "Big.DAT"), "big", size)


def small_tree_directories(root):
    """A nested tree: 10 areas of 10 boxes of 10 shelves; files live on every level."""
    directories = []
    for area in range(10):
        area_dir = os.path.join(root, "Area_%d" % area)
        directories.append(area_dir)
        for box in range(10):
            box_dir = os.path.join(area_dir, "Box%02d" % box)
            directories.append(box_dir)
            for shelf in range(10):
                directories.append(os.path.join(box_dir, "Shelf_%d" % shelf))
    return directories


def make_small_tree(root, writer, quick):
    rng = writer.rng
    total = 10_000 if quick else 100_000
    copies = total // 10
    originals = total - copies
    prefixes = ["IMG", "Doc", "notes", "Track", "ScanPage"]
    extensions = ["JPG", "txt", "Dat", "mp3", "PDF"]
    directories = small_tree_directories(root)
    paths = []
    for i in range(originals):
        name = "%s_%06d.%s" % (prefixes[i % 5], i, extensions[(i // 5) % 5])
        path = os.path.join(rng_choice(rng, directories), name)
        writer.write(path, "small%d" % i, rng.between(100, 20 * KIB))
        paths.append(path)
    chosen = sample(rng, originals, copies)
    for j in chosen:
        source = paths[j]
        target_dir = rng_choice(rng, directories)
        while target_dir == os.path.dirname(source):
            target_dir = rng_choice(rng, directories)
        copy_file(source, os.path.join(target_dir, os.path.basename(source)))


def make_large_tree(root, writer, quick):
    rng = writer.rng
    count = 100 if quick else 1000
    for i in range(count):
        album = "Album_%02d" % (i % 10)
        name = "Clip_%04d.MOV" % i
        source = os.path.join(root, "Media", album, name)
        writer.write(source, "large%d" % i, rng.between(1 * MIB, 4 * MIB))
        copy_file(source, os.path.join(root, "Copies", album, name))


def make_sparse_pair(root, writer, quick):
    size = 300 * MIB if quick else 3 * 1024 * MIB
    step = 32 * MIB if quick else 256 * MIB
    first = os.path.join(root, "Disk_A.IMG")
    with open(first, "wb") as f:
        f.truncate(size)
        for at in range(0, size, step):
            f.seek(at)
            for part in writer.content("sparse%d" % at, MIB):
                f.write(part)
    second = os.path.join(root, "Disk_B.IMG")
    with open(first, "rb") as source, open(second, "wb") as f:
        f.truncate(size)
        for at in range(0, size, step):
            source.seek(at)
            f.seek(at)
            f.write(source.read(MIB))


def make_many_small(root, writer, quick):
    rng = writer.rng
    total = 100_000 if quick else 1_000_000
    folders = total // 1000
    copies = total // 10
    paths = []
    for i in range(total - copies):
        path = os.path.join(root, "Dir_%04d" % (i % folders), "F_%07d.txt" % i)
        if i < folders:
            os.makedirs(os.path.dirname(path), exist_ok=True)
        size = rng.between(1, 400)
        data = b"".join(writer.content("tiny%d" % i, size))
        with open(path, "wb") as f:
            f.write(data)
        paths.append((path, data))
    for n, j in enumerate(sample(rng, len(paths), copies)):
        source, data = paths[j]
        folder = (j + 1 + n % (folders - 1)) % folders
        with open(os.path.join(root, "Dir_%04d" % folder, "Copy_%07d.txt" % n), "wb") as f:
            f.write(data)


def rng_choice(rng, items):
    return items[rng.below(len(items))]


def sample(rng, n, k):
    """k distinct indices below n (a partial Fisher-Yates shuffle)."""
    order = list(range(n))
    for i in range(k):
        j = i + rng.below(n - i)
        order[i], order[j] = order[j], order[i]
    return order[:k]


MAKERS = {
    "a": make_one_file,
    "b": make_small_tree,
    "c": make_large_tree,
    "l": make_sparse_pair,
    "m": make_many_small,
}


def main():
    parser = argparse.ArgumentParser(description="Writes one data set of the benchmark.")
    parser.add_argument("set", choices=sorted(MAKERS))
    parser.add_argument("dir")
    parser.add_argument("--quick", action="store_true", help="the smaller sizes of a smoke run")
    parser.add_argument("--seed", type=int, default=20240611)
    args = parser.parse_args()
    if os.path.exists(args.dir):
        sys.exit("gen_data.py: %s exists already" % args.dir)
    os.makedirs(args.dir)
    writer = Writer(args.seed + ord(args.set))
    MAKERS[args.set](args.dir, writer, args.quick)


if __name__ == "__main__":
    main()
