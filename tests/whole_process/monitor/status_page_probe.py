# Loads the unit's status page in headless Chromium and watches it through the
# DevTools protocol (over --remote-debugging-pipe: file descriptors 3 and 4,
# one JSON message per NUL-terminated chunk). Reads the page every 0.2 s until
# its quote table has rows and, two refreshes or more later, rows that differ
# from the first reading (or 60 s have passed); then saves a screenshot.
# Prints {"first": reading, "last": reading}; a reading is the state text, the
# refresh count and the table's cells.
# Usage: status_page_probe.py URL SCREENSHOT.png PROFILE-DIRECTORY
import base64, json, os, subprocess, sys, time

url, shot, profile = sys.argv[1], sys.argv[2], sys.argv[3]
to_chrome_r, to_chrome_w = os.pipe()
from_chrome_r, from_chrome_w = os.pipe()
# Chromium reads commands on descriptor 3 and writes answers on 4.
def setup():
    os.dup2(to_chrome_r, 30); os.dup2(from_chrome_w, 31)
    os.dup2(30, 3); os.dup2(31, 4)
chrome = subprocess.Popen(
    ['/usr/bin/chromium', '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
     '--remote-debugging-pipe', '--user-data-dir=' + profile, 'about:blank'],
    preexec_fn=setup, stdin=subprocess.DEVNULL,
    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, close_fds=False)
os.close(to_chrome_r); os.close(from_chrome_w)
buffer = b''
next_id = 0
def call(method, params=None, session=None):
    global next_id, buffer
    next_id += 1
    message = {'id': next_id, 'method': method, 'params': params or {}}
    if session: message['sessionId'] = session
    os.write(to_chrome_w, json.dumps(message).encode() + b'\0')
    while True:
        while b'\0' not in buffer:
            chunk = os.read(from_chrome_r, 1 << 20)
            if not chunk: raise SystemExit('chromium closed the pipe')
            buffer += chunk
        raw, buffer = buffer.split(b'\0', 1)
        answer = json.loads(raw)
        if answer.get('id') == next_id:
            if 'error' in answer: raise SystemExit(method + ': ' + json.dumps(answer['error']))
            return answer['result']
target = call('Target.createTarget', {'url': 'about:blank'})['targetId']
session = call('Target.attachToTarget', {'targetId': target, 'flatten': True})['sessionId']
call('Emulation.setDeviceMetricsOverride', {'width': 1100, 'height': 900, 'deviceScaleFactor': 1, 'mobile': False}, session)
call('Page.navigate', {'url': url}, session)
READ = '''JSON.stringify({state: document.getElementById("state").textContent,
 refreshes: Number(document.getElementById("refreshes").textContent),
 rows: Array.from(document.querySelectorAll("#quotes tbody tr")).map(tr =>
   Array.from(tr.cells).map(td => td.textContent))})'''
first = None
page = None
deadline = time.time() + 60
while time.time() < deadline:
    value = call('Runtime.evaluate', {'expression': READ, 'returnByValue': True}, session)
    result = value['result']
    page = json.loads(result['value']) if result.get('type') == 'string' else None
    if page and page['rows']:
        if first is None: first = page
        elif page['refreshes'] >= first['refreshes'] + 2 and page['rows'] != first['rows']:
            break
    time.sleep(0.2)
png = call('Page.captureScreenshot', {'format': 'png'}, session)['data']
open(shot, 'wb').write(base64.b64decode(png))
try: call('Browser.close')
except SystemExit: pass
chrome.wait(timeout=30)
print(json.dumps({'first': first, 'last': page}))
