// The page of the screens: one file, its style and script inline, drawing
// the descriptions its socket receives.
#include "platform/ui/ScreenServer.h"

namespace oxplatform {

// Holds the client side of the protocol. The script takes its token from the address, opens a
// WebSocket with it and hands each message to show(), which rebuilds the whole screen from "views"
// and then "alerts". Back to the program go two plain text commands, "tap ID" and "text ID TEXT",
// and those are sent just while the page is live and the socket open. When the socket closes, the
// buttons are disabled and a new connection is tried after one second. The field names read here
// are those Capture writes, so a renamed field has to change on both sides.
const std::string& ScreenServer::PageHtml() {
  // Built on the first call, which C++ makes safe for several threads, and deliberately not
  // deleted, so the returned reference stays valid until the program ends. Inside the raw string
  // backslashes reach the browser unchanged, and the text must not contain its closing delimiter.
  // The typing code cancels each beforeinput event and sends the text instead, so a field changes
  // when the next description arrives. Since show() replaces the elements, it finds the focused
  // field again by its id, which works because ids stay the same between captures. Image addresses
  // carry the file's key, so index 0 naming another file later gives another address.
  static const std::string* page = new std::string(R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>oxbrindle screens</title>
<style>
html, body { margin: 0; height: 100%; background: #1c1c1e; overflow: hidden;
  font-family: -apple-system, "Helvetica Neue", Helvetica, Arial, sans-serif; }
#screen { position: absolute; left: 0; top: 0; background: #fff; overflow: hidden; transform-origin: 0 0; }
.v { position: absolute; box-sizing: border-box; margin: 0; padding: 0; border: 0; background: none;
  display: flex; align-items: center; overflow: hidden; font: inherit; color: inherit; }
.v > span { flex: 1; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.v.wrap > span { white-space: pre-wrap; }
.v > img:not(.d) { width: 100%; height: 100%; object-fit: contain; }
.d { position: absolute; box-sizing: border-box; white-space: nowrap; overflow: visible; }
button.v { cursor: pointer; }
div.v:not([data-typing="true"]):not([data-kind="web"]):not([data-kind="textview"]) { pointer-events: none; }
.v[data-kind="textview"], .v[data-kind="web"] { align-items: flex-start; overflow: auto; }
.v[data-kind="web"] > span { font-family: Menlo, Courier, monospace; }
.v[data-typing="true"] { cursor: text; outline: none; }
.v[data-typing="true"]:focus { box-shadow: 0 0 0 2px #007aff; }
.v[data-kind="activity"] { border-radius: 50%; border: 3px solid #8e8e93; border-top-color: transparent;
  animation: spin 1s linear infinite; }
@keyframes spin { to { transform: rotate(360deg); } }
button.v:disabled { cursor: default; opacity: 0.5; }
#scrim { position: absolute; inset: 0; background: rgba(0,0,0,0.4); display: flex; align-items: center;
  justify-content: center; }
#scrim.sheet { align-items: flex-end; }
.alert { width: 270px; background: #f2f2f7; border-radius: 14px; overflow: hidden; text-align: center; }
.sheet .alert { width: calc(100% - 16px); margin-bottom: 8px; }
.alert .title { font-weight: 600; font-size: 17px; padding: 18px 16px 2px; }
.alert .message { font-size: 13px; padding: 2px 16px 18px; white-space: pre-wrap; }
.alert .action { display: block; width: 100%; border: 0; border-top: 1px solid #c6c6c8; background: none;
  font: inherit; font-size: 17px; height: 44px; color: #007aff; cursor: pointer; }
.alert .action[data-style="cancel"], .alert .action.preferred { font-weight: 600; }
.alert .action[data-style="destructive"] { color: #ff3b30; }
.alert .action:disabled { color: #8e8e93; cursor: default; }
body[data-live="false"] #screen { filter: grayscale(0.6); }
#note { position: absolute; right: 8px; bottom: 8px; color: #aaa; font-size: 12px; }
</style>
</head>
<body data-live="false" data-updates="0" data-connections="0">
<div id="screen"></div>
<div id="note"></div>
<script>
"use strict";
const token = new URLSearchParams(location.search).get("t") || "";
const screen = document.getElementById("screen");
const note = document.getElementById("note");
let socket = null;
let size = { width: 390, height: 844 };

function fit() {
  const scale = Math.min(window.innerWidth / size.width, window.innerHeight / size.height);
  screen.style.width = size.width + "px";
  screen.style.height = size.height + "px";
  screen.style.transform = "scale(" + scale + ")";
}
window.addEventListener("resize", fit);

function setLive(live) {
  document.body.dataset.live = live ? "true" : "false";
  note.textContent = live ? "" : "read-only";
  for (const button of document.querySelectorAll("button[data-id]")) {
    button.disabled = !live || button.dataset.enabled === "false";
  }
}

function tap(id) {
  if (document.body.dataset.live !== "true" || !socket || socket.readyState !== WebSocket.OPEN) return;
  socket.send("tap " + id);
}

function typeText(id, text) {
  if (!text || document.body.dataset.live !== "true" || !socket || socket.readyState !== WebSocket.OPEN) return;
  socket.send("text " + id + " " + text);
}

// What the user types into a field or text view goes to the device, which
// shows it with its next description; the page changes nothing itself.
function takeTyping(element, id) {
  element.contentEditable = "plaintext-only";
  element.spellcheck = false;
  element.addEventListener("beforeinput", (event) => {
    event.preventDefault();
    if (event.inputType === "insertText" || event.inputType === "insertReplacementText") {
      typeText(id, event.data || (event.dataTransfer && event.dataTransfer.getData("text/plain")));
    } else if (event.inputType === "insertFromPaste" || event.inputType === "insertFromDrop") {
      typeText(id, event.dataTransfer && event.dataTransfer.getData("text/plain"));
    }
  });
}

// The description's image N; its key tells the file apart from the one that
// had the number in an earlier description (the page keeps what it loaded
// for a URL).
let imageKeys = [];
function imageUrl(index) {
  const key = imageKeys[index] === undefined ? "" : "&k=" + encodeURIComponent(imageKeys[index]);
  return "/image/" + index + "?t=" + encodeURIComponent(token) + key;
}

// What a view's own drawing holds: texts, rectangles and images at their
// places in the view.
function drawnElement(op) {
  const element = document.createElement(op.op === "image" ? "img" : "div");
  element.className = "d";
  element.dataset.kind = "drawn-" + op.op;
  const style = element.style;
  style.left = op.x + "px";
  style.top = op.y + "px";
  style.width = op.w + "px";
  style.height = op.h + "px";
  if (op.op === "text") {
    element.textContent = op.text;
    element.dataset.title = op.text;
    style.color = op.color;
    style.fontSize = op.size + "px";
    style.lineHeight = op.h + "px";
    style.textAlign = op.align;
    if (op.bold) style.fontWeight = "700";
  } else if (op.op === "fill") {
    style.backgroundColor = op.color;
  } else if (op.op === "stroke") {
    style.border = op.width + "px solid " + op.color;
  } else if (op.op === "image") {
    element.alt = "";
    element.src = imageUrl(op.image);
  }
  return element;
}

function viewElement(view) {
  const element = document.createElement(view.tap !== undefined && !view.typing ? "button" : "div");
  element.className = "v";
  element.dataset.id = view.id;
  element.dataset.kind = view.kind;
  element.dataset.frame = [view.x, view.y, view.w, view.h].join(",");
  const style = element.style;
  style.left = view.x + "px";
  style.top = view.y + "px";
  style.width = view.w + "px";
  style.height = view.h + "px";
  if (view.bg) style.backgroundColor = view.bg;
  if (view.alpha !== undefined) style.opacity = view.alpha;
  if (view.radius) style.borderRadius = view.radius + "px";
  if (view.border) style.border = view.border + "px solid " + view.borderColor;
  if (view.color) style.color = view.color;
  if (view.size) style.fontSize = view.size + "px";
  if (view.bold) style.fontWeight = "600";
  if (view.lines !== undefined && view.lines !== 1) element.classList.add("wrap");
  if (view.bgImage !== undefined) {
    style.backgroundImage = "url(" + imageUrl(view.bgImage) + ")";
    style.backgroundSize = "100% 100%";
  }
  if (view.image !== undefined && view.caps) {
    // A stretchable image: its caps as they are, its middle stretched.
    element.dataset.image = "stretched";
    style.borderStyle = "solid";
    style.borderColor = "transparent";
    style.borderWidth = view.capWidths.map((width) => width + "px").join(" ");
    style.borderImage = "url(" + imageUrl(view.image) + ") " + view.caps.join(" ") + " fill / " +
        view.capWidths.map((width) => width + "px").join(" ") + " stretch";
  } else if (view.image !== undefined) {
    const image = document.createElement("img");
    image.alt = "";
    image.src = imageUrl(view.image);
    const fit = (view.fit || "contain").split(" ");
    image.style.objectFit = fit[0];
    if (fit.length > 1) image.style.objectPosition = fit.slice(1).join(" ");
    element.appendChild(image);
  }
  if (view.title !== undefined) element.dataset.title = view.title;
  if (view.on !== undefined) element.dataset.on = view.on ? "true" : "false";
  if (view.text !== undefined && view.text !== "") {
    const text = document.createElement("span");
    text.textContent = view.text;
    text.style.textAlign = view.align || (view.kind === "button" ? "center" : "left");
    element.appendChild(text);
    element.dataset.title = view.text;
  }
  if (view.drawn) {
    for (const op of view.drawn) element.appendChild(drawnElement(op));
  }
  if (view.tap !== undefined) {
    element.dataset.enabled = view.tap ? "true" : "false";
    element.addEventListener("click", () => tap(view.id));
  }
  if (view.typing) {
    element.dataset.typing = "true";
    takeTyping(element, view.id);
  }
  if (view.anchor !== undefined) element.dataset.anchor = view.anchor;
  return element;
}

function alertElement(alert) {
  const scrim = document.createElement("div");
  scrim.id = "scrim";
  if (alert.sheet) scrim.className = "sheet";
  const box = document.createElement("div");
  box.className = "alert";
  box.dataset.id = alert.id;
  box.dataset.kind = alert.sheet ? "sheet" : "alert";
  for (const part of ["title", "message"]) {
    if (!alert[part]) continue;
    const line = document.createElement("div");
    line.className = part;
    line.textContent = alert[part];
    box.appendChild(line);
  }
  for (const action of alert.actions) {
    const button = document.createElement("button");
    button.className = "action" + (action.preferred ? " preferred" : "");
    button.dataset.id = action.id;
    button.dataset.style = action.style;
    button.dataset.enabled = action.enabled ? "true" : "false";
    button.dataset.title = action.title;
    button.textContent = action.title;
    button.addEventListener("click", () => tap(action.id));
    box.appendChild(button);
  }
  scrim.appendChild(box);
  return scrim;
}

function show(description) {
  if (!description.views) { setLive(!!description.live); return; }
  size = { width: description.width || 390, height: description.height || 844 };
  imageKeys = description.imageKeys || [];
  const active = document.activeElement;
  const focused = active && active.dataset && active.dataset.typing === "true" ? active.dataset.id : null;
  const parts = description.views.map(viewElement);
  for (const alert of description.alerts) parts.push(alertElement(alert));
  screen.replaceChildren(...parts);
  // A web view that jumped to its end shows its end.
  for (const web of screen.querySelectorAll("[data-anchor]")) {
    web.scrollTop = web.dataset.anchor === "EndOfPage" ? web.scrollHeight : 0;
  }
  // The field the user types into keeps the focus, the caret at its end.
  const again = focused && screen.querySelector("[data-typing=\"true\"][data-id=\"" + focused + "\"]");
  if (again) {
    again.focus();
    const range = document.createRange();
    range.selectNodeContents(again);
    range.collapse(false);
    const selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
  }
  fit();
  setLive(description.live);
  document.body.dataset.updates = String(Number(document.body.dataset.updates) + 1);
}

function connect() {
  socket = new WebSocket("ws://" + location.host + "/ws?t=" + encodeURIComponent(token));
  socket.onopen = () => {
    document.body.dataset.connections = String(Number(document.body.dataset.connections) + 1);
  };
  socket.onmessage = (event) => show(JSON.parse(event.data));
  socket.onclose = () => { setLive(false); setTimeout(connect, 1000); };
}
fit();
connect();
</script>
</body>
</html>
)PAGE");
  // The same string object on each call; callers get a reference to it and no copy. It holds
  // nothing that differs between visitors: the token comes from the page's own address and the
  // screen's content comes over the socket. Until the first description arrives the page assumes a
  // screen of 390 by 844 and scales it by the smaller of the two window ratios. A window of 780 by
  // 844 gives min(2, 1) = 1, so the screen fits whole and keeps its proportions.
  return *page;
}

}  // namespace oxplatform
