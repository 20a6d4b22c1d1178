# Loads the unit's status page in headless Chromium and works it through the
# DevTools protocol (over --remote-debugging-pipe: file descriptors 3 and 4,
# one JSON message per NUL-terminated chunk), as an operator would:
#  1. reads the page every 0.2 s until its quote table has at least MIN-ROWS
#     rows and, two refreshes or more later, rows that differ from the first
#     reading ("first", "last");
#  2. waits until every shown chart line has at least MIN-POINTS points
#     ("chart": points per line class; a line in a hidden panel does not
#     count), reads the latency panel ("latency": hidden or not, the cells of
#     its hop rows) and saves a screenshot;
#  3. types SEARCH into the search box ("search": the rows left visible), and
#     clears it again;
#  4. clicks the header SORT-KEY once and twice ("sorted_up", "sorted_down":
#     that column of the rows in their order on the page).
# Each step waits at most 60 s (the chart longer when many points are asked). Prints one JSON object of the readings; a
# reading holds the state text, the refresh count and the cells of the
# visible rows.
# Usage: status_page_probe.py URL SCREENSHOT.png PROFILE-DIRECTORY
#        [MIN-ROWS MIN-POINTS SEARCH SORT-KEY]
import base64, json, os, subprocess, sys, time

url, shot, profile = sys.argv[1], sys.argv[2], sys.argv[3]
min_rows = int(sys.argv[4]) if len(sys.argv) > 4 else 1
min_points = int(sys.argv[5]) if len(sys.argv) > 5 else 0
search = sys.argv[6] if len(sys.argv) > 6 else ''
sort_key = sys.argv[7] if len(sys.argv) > 7 else ''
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
call('Emulation.setDeviceMetricsOverride', {'width': 1200, 'height': 1100, 'deviceScaleFactor': 1, 'mobile': False}, session)
call('Page.navigate', {'url': url}, session)
def evaluate(expression):
    value = call('Runtime.evaluate', {'expression': expression, 'returnByValue': True}, session)
    result = value['result']
    return json.loads(result['value']) if result.get('type') == 'string' else None
READ = '''JSON.stringify({state: document.getElementById("state").textContent,
 refreshes: Number(document.getElementById("refreshes").textContent),
 total: document.querySelectorAll("#quotes tbody tr").length,
 rows: Array.from(document.querySelectorAll("#quotes tbody tr")).filter(tr => !tr.hidden).map(tr =>
   Array.from(tr.cells).map(td => td.textContent))})'''
CHART = '''JSON.stringify(Object.fromEntries(Array.from(document.querySelectorAll("svg polyline"))
  .filter(p => !p.closest("[hidden]")).map(p =>
  [p.getAttribute("class"), (p.getAttribute("points") || "").split(" ").filter(s => s).length])))'''
LATENCY = '''JSON.stringify({hidden: document.getElementById("latency").hidden,
 rows: Array.from(document.querySelectorAll("#latency-hops tbody tr")).map(tr =>
   Array.from(tr.cells).map(td => td.textContent))})'''
def wait(condition, seconds=60):
    deadline = time.time() + seconds
    while True:
        reading = condition()
        if reading is not None or time.time() > deadline: return reading
        time.sleep(0.2)
out = {}
first = None
last = None
def moved():
    global first, last
    last = evaluate(READ)
    if not last or last['total'] < min_rows: return None
    if first is None:
        first = last
        return None
    if last['refreshes'] >= first['refreshes'] + 2 and last['rows'] != first['rows']: return last
    return None
wait(moved)
out['first'], out['last'] = first, last
def drawn():
    chart = evaluate(CHART)
    out['chart'] = chart
    return chart if chart and min(chart.values() or [0]) >= min_points else None
wait(drawn, max(60, 6 * min_points + 30))
out['latency'] = evaluate(LATENCY)
png = call('Page.captureScreenshot', {'format': 'png'}, session)['data']
open(shot, 'wb').write(base64.b64decode(png))
if search:
    evaluate('(() => { const s = document.getElementById("search"); s.value = %s; '
             's.dispatchEvent(new Event("input")); return "1"; })()' % json.dumps(search))
    out['search'] = evaluate(READ)
    evaluate('(() => { const s = document.getElementById("search"); s.value = ""; '
             's.dispatchEvent(new Event("input")); return "1"; })()')
if sort_key:
    click = 'document.querySelector(\'#quotes th[data-key="%s"]\').click(); "1"' % sort_key
    column = 'Array.from(document.querySelectorAll("#quotes thead th")).findIndex(th => th.dataset.key === "%s")' % sort_key
    order = ('JSON.stringify(Array.from(document.querySelectorAll("#quotes tbody tr")).filter(tr => !tr.hidden)'
             '.map(tr => tr.cells[%s].textContent))' % column)
    evaluate(click)
    out['sorted_up'] = evaluate(order)
    evaluate(click)
    out['sorted_down'] = evaluate(order)
try: call('Browser.close')
except SystemExit: pass
chrome.wait(timeout=30)
print(json.dumps(out))
