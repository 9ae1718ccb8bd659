// Stand-in page used when ui/dist is missing: lists the sessions and keeps the
// received events so the window can be checked without the real interface.
const bridge = window.webkit && window.webkit.messageHandlers.tessavane;
window.__tessavane_events = [];
window.__tessavane_event = (name, payload) => {
  window.__tessavane_events.push({ name, payload });
  if (name === "queue://state") refresh();
};
async function refresh() {
  const list = await bridge.postMessage({ cmd: "list_sessions", args: {} });
  const ul = document.getElementById("sessions");
  ul.replaceChildren(...list.map((p) => {
    const li = document.createElement("li");
    li.textContent = p.name;
    return li;
  }));
}
document.addEventListener("dragover", (e) => e.preventDefault());
document.addEventListener("drop", (e) => e.preventDefault());
if (bridge) {
  bridge.postMessage({ cmd: "__ready", args: {} });
  refresh();
}
