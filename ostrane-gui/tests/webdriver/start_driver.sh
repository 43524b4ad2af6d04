# Sourced by the scripts that drive the program through WebDriver (the whole-program
# tests and the window measures).
#
#   start_webdriver LOG   starts WebKitWebDriver on a free port, its output appended to
#                         LOG; sets webdriver_port and webdriver_pid, or returns 1 when no
#                         driver answered after five tries.

free_port() {
  node -e 'const s = require("net").createServer(); s.listen(0, "127.0.0.1", () => { process.stdout.write(String(s.address().port)); s.close(); });'
}

start_webdriver() {
  local log=$1 candidate pid
  webdriver_port=""
  webdriver_pid=""
  for _ in 1 2 3 4 5; do
    # Another process may take the port between the probe and the driver's bind: retry.
    candidate=$(free_port)
    WebKitWebDriver --port="$candidate" >>"$log" 2>&1 &
    pid=$!
    if node -e '
        const [url, pid] = process.argv.slice(1);
        const deadline = Date.now() + 10000;
        (async () => {
          while (Date.now() < deadline) {
            try { if ((await fetch(url)).ok) process.exit(0); } catch {}
            try { process.kill(Number(pid), 0); } catch { process.exit(1); }
            await new Promise((r) => setTimeout(r, 100));
          }
          process.exit(1);
        })();' "http://127.0.0.1:$candidate/status" "$pid"; then
      webdriver_port=$candidate
      webdriver_pid=$pid
      return 0
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  return 1
}
