#!/usr/bin/env python3
"""A question CSV of any size from real Chinese text: the prose and poems of Debian's fortunes-zh
(`chinese`, `tang300`, `song100`), unlike the templates `bank_speed` fills with verses.

Each question is a piece of the text as it stands: it starts at a clause (or a few characters
into one) and runs on for 8 to 50 characters, across clause and sentence ends; its answer is the
clause after it. Every question is distinct. Pieces overlap, as the questions of real banks made
from the same textbooks do.

    bench/service/bank/real_text_bank.py --questions 1000000 --out DIR/questions.csv
    build/service/chati-server import --bank DIR/bank.sqlite DIR/questions.csv
"""
import argparse
import csv
import hashlib
import os
import re
import sys

CORPORA = ["chinese", "tang300", "song100"]
FORTUNES = "/usr/share/games/fortunes"
CLAUSE_END = re.compile(r"[，。！？；：、,.!?;:]")
ESCAPE = re.compile(r"\x1b\[[0-9;]*m")


def corpus_text(folder):
    """The fortunes one after another, each on one line (their lines are wrapped text)."""
    pieces = []
    for name in CORPORA:
        path = os.path.join(folder, name)
        with open(path, encoding="utf-8", errors="replace") as f:
            for fortune in f.read().split("\n%\n"):
                text = ESCAPE.sub("", fortune)
                text = "".join(line.strip() for line in text.splitlines() if line.strip())
                # Keep the Chinese text: attribution lines and code samples are mostly ASCII.
                if sum(ord(c) > 0x2E80 for c in text) >= len(text) // 2 and len(text) >= 8:
                    pieces.append(text)
    return pieces


def clause_starts(text):
    starts = [0]
    for m in CLAUSE_END.finditer(text):
        if m.end() < len(text) - 8:
            starts.append(m.end())
    return starts


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--questions", type=int, required=True)
    parser.add_argument("--out", required=True, help="the CSV to write (columns question, answer)")
    parser.add_argument("--fortunes", default=FORTUNES, help="where fortunes-zh keeps its files")
    args = parser.parse_args()

    pieces = corpus_text(args.fortunes)
    if not pieces:
        sys.exit(f"no text in {args.fortunes}: install fortunes-zh")
    # (piece, start) of every clause: the places questions start from.
    places = [(p, s) for p, text in enumerate(pieces) for s in clause_starts(text)]
    seen = set()
    written = 0
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out, "w", newline="", encoding="utf-8") as f:
        out = csv.writer(f)
        out.writerow(["question", "answer"])
        # Round after round over every clause, each round with another length and offset, so that
        # any prefix of the file is spread over the whole corpus.
        for variant in range(10_000):
            length = 8 + (variant * 17) % 43
            # Ten offsets into each clause, then further ones: a bank of tens of millions of
            # questions starts them anywhere in the text.
            offset = (variant // 43) % 10 + 10 * (variant // 430)
            for p, start in places:
                text = pieces[p]
                begin = start + offset
                question = text[begin:begin + length]
                # A piece of punctuation and ornaments is no question (import refuses it).
                if len(question) < 8 or sum(c.isalnum() for c in question) < 6:
                    continue
                rest = text[begin + length:].lstrip("，。！？；：、,.!?;: ")
                m = CLAUSE_END.search(rest)
                answer = rest[:m.start()] if m and m.start() > 0 else rest[:12]
                if not answer:
                    answer = text[start:start + 8]
                key = hashlib.blake2b(question.encode(), digest_size=8).digest()
                if key in seen:
                    continue
                seen.add(key)
                out.writerow([question, answer])
                written += 1
                if written >= args.questions:
                    print(f"{written} questions from {len(pieces)} texts, {len(places)} clauses")
                    return
    print(f"only {written} distinct questions from this corpus", file=sys.stderr)


if __name__ == "__main__":
    main()
