#!/usr/bin/python3
"""Which switch makes headless Chromium open its DevTools port later under the program's command line
than under playwright-core's. Starts /usr/bin/chromium with the program's switches (those of a
headless launch, plus --no-sandbox as root and the benchmark's extra switches), then with each of
playwright-core's own switches added one at a time, then with all of them, and times from the start
until GET /json/version answers (polled every 5 ms, as bench/cdp's outside poll does). The variants
run interleaved in a new random order each round, each with a fresh profile.

Prints, per variant, the median time and the median of its per-round ratio to the program's own
switch set (below 1: the variant starts sooner). Usage: launch_switches.py [rounds (default 10)]
"""
import json
import os
import random
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

# The program's headless launch (the command line of its browser launch), as bench/cdp runs it.
PROGRAM = ['--no-first-run', '--no-default-browser-check', '--disable-background-networking', '--disable-sync',
           '--window-size=1440,1100', '--headless=new', '--disable-gpu', '--no-sandbox',
           '--disable-component-update', '--mute-audio', '--log-level=3']
# What playwright-core 1.65 adds for a launch (its default switches; its start page is no window).
PLAYWRIGHT = ['--disable-field-trial-config', '--disable-background-timer-throttling',
              '--disable-backgrounding-occluded-windows', '--disable-back-forward-cache', '--disable-breakpad',
              '--disable-component-extensions-with-background-pages', '--disable-default-apps',
              '--disable-dev-shm-usage', '--disable-extensions',
              '--disable-features=AvoidUnnecessaryBeforeUnloadCheckSync,DestroyProfileOnBrowserClose,HttpsUpgrades,'
              'HttpsFirstBalancedModeAutoEnable,LensOverlay,MediaRouter,PaintHolding,ThirdPartyStoragePartitioning,'
              'AvoidCorsURLLoaderRestartOnRedirect,TcpPortRandomizationWin,OptimizationHints,'
              'NetworkTimeServiceQuerying,AimEnabled,PreconnectToSearch',
              '--enable-features=CDPScreenshotNewSurface,SkipListAccountsWithoutGaiaCookies',
              '--allow-pre-commit-input', '--disable-hang-monitor', '--disable-ipc-flooding-protection',
              '--disable-popup-blocking', '--disable-prompt-on-repost', '--disable-renderer-backgrounding',
              '--force-color-profile=srgb', '--metrics-recording-only', '--password-store=basic',
              '--use-mock-keychain', '--no-service-autorun', '--disable-search-engine-choice-screen',
              '--enable-unsafe-swiftshader', '--disable-stack-profiler', '--hide-scrollbars']


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def answers(port):
    try:
        with socket.create_connection(('127.0.0.1', port), timeout=1) as s:
            s.sendall(b'GET /json/version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n')
            reply = b''
            while b'Browser' not in reply:
                chunk = s.recv(4096)
                if not chunk:
                    break
                reply += chunk
            return b'Browser' in reply
    except OSError:
        return False


def launch_ms(switches, start_page):
    """Milliseconds from the start until the port answers."""
    port = free_port()
    profile = tempfile.mkdtemp(prefix='vantorel-switches-')
    start = time.monotonic()
    browser = subprocess.Popen(['/usr/bin/chromium', f'--remote-debugging-port={port}', f'--user-data-dir={profile}',
                                *switches, *start_page], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while not answers(port):
            if browser.poll() is not None or time.monotonic() - start > 30:
                raise SystemExit(f'chromium did not answer with {switches} {start_page}')
            time.sleep(0.005)
        return (time.monotonic() - start) * 1000
    finally:
        browser.kill()
        browser.wait()
        shutil.rmtree(profile, ignore_errors=True)


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    variants = {'program': (PROGRAM, ['about:blank']),
                '--no-startup-window instead of about:blank': (PROGRAM, ['--no-startup-window']),
                'all of playwright-core\'s': (PROGRAM + PLAYWRIGHT, ['about:blank']),
                'all of playwright-core\'s, no window': (PROGRAM + PLAYWRIGHT, ['--no-startup-window'])}
    for switch in PLAYWRIGHT:
        variants['+ ' + switch.split('=')[0]] = (PROGRAM + [switch], ['about:blank'])
    times = {name: [] for name in variants}
    ratios = {name: [] for name in variants}
    for round_ in range(rounds):
        names = list(variants)
        random.shuffle(names)
        this_round = {name: launch_ms(*variants[name]) for name in names}
        for name, ms in this_round.items():
            times[name].append(ms)
            ratios[name].append(ms / this_round['program'])
        print(f'round {round_ + 1}/{rounds} done', file=sys.stderr)
    with open('/proc/loadavg') as f:
        load = ' '.join(f.read().split()[:3])
    print(f'{rounds} rounds, load average {load}; per variant: median ms, median ratio to the program\'s set')
    for name in sorted(variants, key=lambda n: statistics.median(ratios[n])):
        print(f'{statistics.median(times[name]):8.0f} ms  {statistics.median(ratios[name]):5.2f}  {name}')
    print(json.dumps({name: statistics.median(ratios[name]) for name in variants}))


if __name__ == '__main__':
    main()
