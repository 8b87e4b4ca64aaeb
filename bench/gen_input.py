#!/usr/bin/env python3
"""Writes a synthetic input folder for build benchmarks.

  gen_input.py small OUT   1 system, 200 resources
  gen_input.py large OUT   3 systems with deep parts trees, 20,000 resources
                           of 1-10 KB (about 100 MB of JSON)

The content is deterministic (fixed seed), so runs compare like with like.
"""
import json
import os
import random
import sys

WORDS = ("arcane ember frost gale stone shadow radiant venom thunder tide blade shield "
         "ward sigil rune charm hex bolt storm veil grave oath lore myth crest wyrm "
         "spire vault forge glyph ash iron silver gold crimson azure verdant").split()


def words(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


def write(path, value, rng):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    indent = rng.choice([None, 2, 4])
    with open(path, "w", encoding="utf-8") as f:
        json.dump(value, f, indent=indent, ensure_ascii=False)


def resource(rng, i, target_size):
    stats = [{"id": "name", "value": words(rng, 3).title()},
             {"id": "source", "value": rng.choice(["Core Rules", "Bestiary", "Almanac"])},
             {"id": "level", "value": rng.randint(1, 20)},
             {"id": "weight", "value": round(rng.uniform(0.1, 80.0), 3)}]
    value = {"resource_id": rng.choice(["spell", "monster", "Magic Item", "gear"]),
             "stats": stats,
             "tags": [rng.choice(WORDS) for _ in range(rng.randint(1, 6))],
             "entries": []}
    if i % 3 == 0:
        value["id"] = "res_%d" % i
    if i % 5 == 0:
        value["updated_at"] = "2026-0%d-1%dT10:00:00.000" % (rng.randint(1, 9), rng.randint(0, 9))
    size = len(json.dumps(value))
    while size < target_size:
        entry = {"title": words(rng, 4), "text": words(rng, rng.randint(20, 60)),
                 "roll": "%dd%d" % (rng.randint(1, 4), rng.choice([4, 6, 8, 10, 12, 20])),
                 "bonus": rng.randint(-3, 9), "chance": round(rng.random(), 6)}
        value["entries"].append(entry)
        size += len(json.dumps(entry))
    return value


def parts_tree(rng, root, depth, breadth, files):
    for f in range(files):
        name = "%s_%d.json" % (rng.choice(WORDS), f)
        if rng.random() < 0.5:
            value = [{"id": "%s_%d" % (rng.choice(WORDS), k), "text": words(rng, 30),
                      "value": rng.randint(0, 100)} for k in range(rng.randint(1, 8))]
        else:
            value = {"label": words(rng, 3), "notes": words(rng, 80),
                     "stats": [{"id": rng.choice(WORDS), "mod": rng.randint(-2, 2)}]}
        write(os.path.join(root, name), value, rng)
    if depth > 0:
        for b in range(breadth):
            sub = os.path.join(root, "%s_%d" % (rng.choice(WORDS), b))
            if rng.random() < 0.3:
                write(os.path.join(sub, "index.json"), {"title": words(rng, 2)}, rng)
            parts_tree(rng, sub, depth - 1, breadth, files)


def system(rng, out, n, resources, depth, breadth, files):
    root = os.path.join(out, "system_%d" % n)
    base = {"id": "bench_%d" % n, "name": "Bench System %d" % n, "abbreviation": "B%d" % n,
            "version": "1.%d.0" % n, "min_app_version": "2.0.0",
            "stats": [{"id": w, "label": w.title()} for w in WORDS[:12]]}
    write(os.path.join(root, "system", "system.kel.json"), base, rng)
    parts_tree(rng, os.path.join(root, "system"), depth, breadth, files)
    for i in range(resources):
        target = rng.randint(1000, 10000)
        write(os.path.join(root, "resource_instances", "r%05d_%s.json" % (i, rng.choice(WORDS))),
              resource(rng, i, target), rng)


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("small", "large"):
        sys.exit(__doc__)
    size, out = sys.argv[1], sys.argv[2]
    rng = random.Random(20261216)
    if size == "small":
        system(rng, out, 0, 200, depth=2, breadth=2, files=3)
    else:
        for n in range(3):
            system(rng, out, n, 6667 - (n == 2), depth=4, breadth=3, files=4)


if __name__ == "__main__":
    main()
