#!/usr/bin/python3
"""Runs a program and its anchor alternately (A B A B ...) and judges them by per-pair ratios.

Each side is a shell command that measures once and prints, as its last line on stdout, one JSON
object of figures (name -> number). The verdict of a figure is the median of its per-pair ratios,
printed with their spread (min / median / max), so a machine that is busier for one pair than for
the next moves both sides of that pair alike. The load average is printed before and after.

  pairs.py [--pairs N] [--warmup N] [--names A,B] [--compare FIG[:GOAL]]... [--within FIG/FIG[:GOAL]]...
           [--show FIG]... PROGRAM_COMMAND ANCHOR_COMMAND

--warmup   pairs run first and left out of the verdict (caches, page cache, fixtures made once)

--compare  a figure both sides print: ratio program / anchor of each pair, goal on its median
--within   two figures of the program's own run: ratio first / second of each run
--show     a figure of the program's run only, printed as min / median / max
Exit status: 0 when every goal is met, 3 when one is missed, 1 when a run fails.
"""
import argparse
import json
import statistics
import subprocess
import sys


def load_average():
    with open('/proc/loadavg') as f:
        return ' '.join(f.read().split()[:3])


def figure_and_goal(spec):
    name, _, goal = spec.partition(':')
    return name, float(goal) if goal else None


def measure(command, side):
    run = subprocess.run(['bash', '-c', command], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    lines = run.stdout.strip().splitlines()
    try:
        figures = json.loads(lines[-1]) if run.returncode == 0 and lines else None
    except ValueError:
        figures = None
    if not isinstance(figures, dict):
        sys.stderr.write(f'{side} run failed (exit {run.returncode}): {command}\n{run.stdout}{run.stderr}')
        sys.exit(1)
    return figures


def fmt(value):
    return f'{value:.4g}'


def spread(values):
    return f'{fmt(min(values))} / {fmt(statistics.median(values))} / {fmt(max(values))}'


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--pairs', type=int, default=10)
    parser.add_argument('--warmup', type=int, default=0)
    parser.add_argument('--names', default='program,anchor')
    parser.add_argument('--compare', action='append', default=[])
    parser.add_argument('--within', action='append', default=[])
    parser.add_argument('--show', action='append', default=[])
    parser.add_argument('program')
    parser.add_argument('anchor')
    args = parser.parse_args()
    if args.pairs < 1:
        parser.error('--pairs must be at least 1')
    if any('/' not in s.partition(':')[0] for s in args.within):
        parser.error('--within takes two figures: FIG/FIG[:GOAL]')
    a_name, b_name = args.names.split(',', 1)
    compare = [figure_and_goal(s) for s in args.compare]
    within = [(*name.split('/', 1), goal) for name, goal in map(figure_and_goal, args.within)]

    for i in range(args.warmup):
        measure(args.program, a_name)
        measure(args.anchor, b_name)
        print(f'warm-up pair {i + 1} (not counted)', flush=True)
    print(f'load average before: {load_average()}', flush=True)
    runs = []
    for i in range(args.pairs):
        a = measure(args.program, a_name)
        b = measure(args.anchor, b_name)
        missing = [n for n, _ in compare if n not in a or n not in b] + \
                  [n for x, y, _ in within for n in (x, y) if n not in a] + [n for n in args.show if n not in a]
        if missing:
            sys.stderr.write(f'pair {i + 1}: no figure {", ".join(missing)} in {a} | {b}\n')
            sys.exit(1)
        runs.append((a, b))
        parts = [f'{n} {fmt(a[n])}/{fmt(b[n])}' for n, _ in compare] + [f'{x}/{y} {fmt(a[x])}/{fmt(a[y])}'
                                                                        for x, y, _ in within]
        print(f'pair {i + 1:2}: ' + ', '.join(parts), flush=True)
    print(f'load average after:  {load_average()}')

    rows = []  # (figure, program median, anchor median, ratios, goal)
    for n, goal in compare:
        rows.append((n, [a[n] for a, _ in runs], [b[n] for _, b in runs],
                     [a[n] / b[n] if b[n] else float('inf') for a, b in runs], goal))
    for x, y, goal in within:
        rows.append((f'{x} / {y}', [a[x] for a, _ in runs], [a[y] for a, _ in runs],
                     [a[x] / a[y] if a[y] else float('inf') for a, _ in runs], goal))

    print(f'\n{args.pairs} pairs, {a_name} then {b_name}; ratio = per-pair ratio, min / median / max')
    print(f'{"figure":34} {"medians":>21}   {"ratio min / median / max":>26}   goal')
    missed = []
    for name, a_values, b_values, ratios, goal in rows:
        verdict = ''
        if goal is not None:
            met = statistics.median(ratios) <= goal
            verdict = f'<= {goal:.2f} ' + ('met' if met else 'MISSED')
            if not met:
                missed.append(name)
        medians = f'{fmt(statistics.median(a_values))} | {fmt(statistics.median(b_values))}'
        print(f'{name:34} {medians:>21}   {spread(ratios):>26}   {verdict}')
    for n in args.show:
        print(f'{n:34} {fmt(statistics.median(a[n] for a, _ in runs)):>21}   {"(" + spread([a[n] for a, _ in runs]) + ")":>26}')
    print('GOAL MISSED: ' + ', '.join(missed) if missed else 'all goals met')
    return 3 if missed else 0


if __name__ == '__main__':
    sys.exit(main())
