// Shows what the page sees of the bridge and sends the same lines to the stand-in server,
// which prints them in the terminal that started tools/run.
(async () => {
  const lines = [];
  const show = (text) => {
    lines.push(text);
    const item = document.createElement("li");
    item.textContent = text;
    document.getElementById("seen").appendChild(item);
  };

  const first = window.standInFirstLook;
  show(`first script: isTrussShell = ${first.presence}, __TRUSS_BRIDGE__ is ${first.bridge}`);
  const bridge = window.__TRUSS_BRIDGE__;
  if (bridge === undefined) {
    show("no bridge: this page is not running inside the shell");
  } else {
    const meta = bridge.metadata || {};
    show(`labels: window "${meta.currentWindow && meta.currentWindow.label}", ` +
         `web view "${meta.currentWebview && meta.currentWebview.label}"`);
    const command = "plugin:window|internal_toggle_maximize";
    const answer = await Promise.race([
      bridge.invoke(command).then((value) => `allowed (${JSON.stringify(value)})`,
                                  (error) => `refused: ${error}`),
      new Promise((resolve) => setTimeout(() => resolve("no answer within 5 s"), 5000)),
    ]);
    show(`invoke("${command}"): ${answer}`);
  }
  await fetch("/report", {
    method: "POST",
    headers: {"Content-Type": "application/json"},
    body: JSON.stringify({page: location.pathname, lines}),
  });
})();
