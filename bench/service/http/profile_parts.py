#!/usr/bin/env python3
"""Where a request's time goes: reads `perf script` output of the server (recorded with call
graphs, e.g. `perf record -g --call-graph dwarf -p PID`) and puts each sample in one part of a
request's work by the functions on its stack, the most specific part first. Prints each part's
share of the samples and, given --requests and --cpu-us, its microseconds per request.

    perf script -i perf.data | bench/service/http/profile_parts.py --requests 40000 --cpu-us 95
"""
import argparse
import re
import sys
from collections import Counter

# (part, patterns on a frame's symbol); a sample goes to the first part any of whose patterns
# matches a frame of its stack. Order: the parts nested inside others come first.
PARTS = [
    ("normalising", [r"normalize_question", r"query_key", r"option_form", r"fold_script", r"searched_norm"]),
    ("cache key", [r"answer_cache_key"]),
    ("cache keep", [r"answer_cache::keep", r"\bto_keep\b", r"cached_answer.*_M_dispose", r"_Sp_counted_ptr_inplace<chati::service::cached_answer"]),
    ("cache find", [r"answer_cache::find"]),
    ("choice layer", [r"split_pasted_options", r"may_hold_options", r"mark_shared_stem", r"rank_by_options",
                      r"choice_letters"]),
    ("lookup", [r"ngram_index::lookup", r"gather_candidates", r"lcs_pattern"]),
    ("decoding", [r"question_bytes_of_target", r"decode_utf8_or_gb18030", r"percent_decode", r"decode_question_value",
                  r"origin_form"]),
    ("rendering", [r"answer_page_around_echo", r"answer_json", r"with_question", r"asked_line", r"json_text",
                   r"html_escape", r"\brender\b", r"health_json"]),
    ("access log", [r"format_access_line", r"log_sink", r"access_log"]),
    ("metrics", [r"service_metrics::", r"miss_recorder", r"\bobserve\b"]),
    ("wake-ups", [r"futex", r"epoll_wait", r"schedule\b", r"__schedule", r"try_to_wake_up", r"ep_poll",
                  r"eventfd", r"timerfd", r"hrtimer"]),
    ("system calls", [r"sendmsg", r"recvmsg", r"writev", r"__libc_write", r"\bwrite\b", r"\bread\b", r"tcp_",
                      r"entry_SYSCALL", r"syscall", r"__x64_sys"]),
    ("HTTP write", [r"http_session::send", r"async_write", r"serializer", r"write_some_op"]),
    ("HTTP parse", [r"async_read_header", r"basic_parser", r"read_header", r"on_header", r"check_request_header",
                    r"accepts_json", r"answer_request", r"route_request", r"router::answer"]),
    ("allocator", [r"^malloc", r"_int_malloc", r"_int_free", r"cfree", r"operator new", r"operator delete",
                   r"malloc_consolidate", r"unlink_chunk"]),
]


def samples(stream):
    frames = []
    for line in stream:
        line = line.rstrip("\n")
        if not line.strip():
            if frames:
                yield frames
            frames = []
            continue
        if line.startswith((" ", "\t")):
            parts = line.strip().split(None, 1)
            if len(parts) == 2:
                symbol = re.sub(r"\+0x[0-9a-f]+.*$", "", parts[1].split(" (")[0])
                frames.append(symbol)
        else:
            frames = []
    if frames:
        yield frames


def count_parts(stream):
    """The samples of each part, the innermost frames of those in no part, and the total."""
    compiled = [(name, [re.compile(p) for p in patterns]) for name, patterns in PARTS]
    counts, other = Counter(), Counter()
    total = 0
    for frames in samples(stream):
        total += 1
        for name, patterns in compiled:
            if any(p.search(f) for f in frames for p in patterns):
                counts[name] += 1
                break
        else:
            counts["other"] += 1
            other[frames[0]] += 1
    return counts, other, total


PART_NAMES = [name for name, _ in PARTS] + ["other"]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--requests", type=int, help="requests answered while recording")
    parser.add_argument("--cpu-us", type=float, help="server CPU per request measured in the same run")
    parser.add_argument("--top-other", type=int, default=12, help="innermost frames shown for 'other'")
    args = parser.parse_args()
    counts, other, total = count_parts(sys.stdin)
    if total == 0:
        sys.exit("no samples")
    print(f"{total} samples")
    print("| part | share | us per request |")
    print("|---|---|---|")
    for name in PART_NAMES:
        share = counts[name] / total
        us = f"{share * args.cpu_us:.1f}" if args.cpu_us else "-"
        print(f"| {name} | {share * 100:.1f}% | {us} |")
    print("\nother, innermost frames:")
    for symbol, n in other.most_common(args.top_other):
        print(f"  {n / total * 100:5.1f}% {symbol[:120]}")


if __name__ == "__main__":
    main()
