#!/usr/bin/python3
"""The answer page as Windows' web browser control shows it in its old document modes (IE 7 and 8),
which know CSS 2.1 and little else. Headless Chromium (Debian's chromium, chromium-driver and
python3-selenium, seen by Debian's own /usr/bin/python3) renders each page of a real
`chati-server serve` over a real SQLite bank twice: as served, and with what those modes lack taken
out of its style (at-rules such as @font-face, properties beyond CSS 2.1 such as border-radius,
values such as `white-space: pre-line`). In both, the letter to pick, the answer, the question and
each option must stand on lines of their own, in the page's order.

Screenshots of every rendering go to $CHATI_SCREENSHOTS when set (else a temporary folder, removed).
Usage: old_document_modes_test.py SERVER [unittest options]
"""
import http.client
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

SERVER = None  # chati-server, from the command line

# The client's browser box is 648 pixels wide; the window is tall enough to show a page whole.
WIDTH, HEIGHT = 648, 900

BANK = [
    {"question": "世界上面积最大的洋是？", "answer": "太平洋", "options": "A.大西洋 B.太平洋 C.印度洋 D.北冰洋",
     "type": "单选题"},
    {"question": "下列属于中国古代四大发明的有？", "answer": "ABD", "options": "A.火药 B.指南针 C.地动仪 D.造纸术",
     "type": "多选题"},
    # Options stored one a line, as a JSON array is.
    {"question": "中国的首都是哪里？", "answer": "B", "options": ["上海", "北京", "广州"]},
    {"question": "床前明月光的下一句是？", "answer": "疑是地上霜", "type": "填空题"},
]

# Each page: the question asked, and the texts that must each have lines of their own, in order,
# below the line that echoes the question.
PAGES = [
    ("letter_to_pick", "世界上面积最大的洋是？ A.北冰洋 B.太平洋 C.大西洋 D.印度洋",
     ["答案：B. 太平洋", "世界上面积最大的洋是？", "A. 北冰洋", "B. 太平洋", "C. 大西洋", "D. 印度洋"]),
    ("several_letters", "下列属于中国古代四大发明的有？ A.指南针 B.地动仪 C.火药 D.造纸术",
     ["答案：A、C、D", "A. 指南针", "C. 火药", "D. 造纸术", "下列属于中国古代四大发明的有？",
      "A. 指南针", "B. 地动仪", "C. 火药", "D. 造纸术"]),
    ("stored_options", "中国的首都是哪里？", ["中国的首都是哪里？", "上海", "北京", "广州", "答案：B. 北京"]),
    ("answer", "床前明月光的下一句是？", ["床前明月光的下一句是？", "答案：疑是地上霜"]),
]

# What IE 7 and 8 render: the properties of CSS 2.1 that change how a page looks on screen, and
# those of their own the page may use.
OLD_PROPERTIES = set("""
background background-attachment background-color background-image background-position
background-repeat border border-collapse border-color border-spacing border-style border-top
border-right border-bottom border-left border-top-color border-right-color border-bottom-color
border-left-color border-top-style border-right-style border-bottom-style border-left-style
border-top-width border-right-width border-bottom-width border-left-width border-width bottom
caption-side clear clip color cursor direction display empty-cells float font font-family font-size
font-style font-variant font-weight height left letter-spacing line-height list-style
list-style-image list-style-position list-style-type margin margin-top margin-right margin-bottom
margin-left max-height max-width min-height min-width overflow padding padding-top padding-right
padding-bottom padding-left position right table-layout text-align text-decoration text-indent
text-transform top unicode-bidi vertical-align visibility white-space width word-spacing z-index
overflow-x overflow-y text-overflow word-break word-wrap
""".split())
# Values they do not know: white-space's newer ones, display's table and box models, units and
# functions of later levels.
OLD_MODES_LACK = re.compile(
    r"pre-line|pre-wrap|\b(?:inline-)?(?:table|flex|grid)\b|table-|\d(?:rem|vw|vh|vmin|vmax|ch)\b|"
    r"\b(?!url\(|rgb\()[a-z-]+\(|\b(?:initial|unset|revert)\b")
# Selectors with pseudo-classes beyond those of CSS 2.1.
NEW_SELECTOR = re.compile(r"::|:(?!link|visited|hover|active|focus|first-child)")


def declarations_for_old_modes(declarations):
    kept = []
    for declaration in declarations.split(";"):
        name, _, value = declaration.partition(":")
        if name.strip().lower() in OLD_PROPERTIES and not OLD_MODES_LACK.search(value.lower()):
            kept.append(declaration.strip())
    return ";".join(kept)


def style_for_old_modes(css):
    """`css` without what IE 7 and 8 lack: at-rules, rules with newer selectors, declarations of
    newer properties or values."""
    out, i = [], 0
    while i < len(css):
        brace = css.find("{", i)
        if brace < 0:
            break
        prelude = css[i:brace].strip()
        # The block's end, past blocks nested in it (an at-rule's).
        depth, end = 0, brace
        while end < len(css):
            depth += {"{": 1, "}": -1}.get(css[end], 0)
            if depth == 0:
                break
            end += 1
        if not prelude.startswith("@") and not NEW_SELECTOR.search(prelude):
            out.append(prelude + "{" + declarations_for_old_modes(css[brace + 1:end]) + "}")
        i = end + 1
    return "\n".join(out)


class ServedBank:
    """`chati-server serve` over a bank of BANK, on a free port of the loopback."""

    def __init__(self, folder):
        bank = os.path.join(folder, "bank.sqlite")
        questions = os.path.join(folder, "questions.jsonl")
        with open(questions, "w", encoding="utf-8") as f:
            f.writelines(json.dumps(q, ensure_ascii=False) + "\n" for q in BANK)
        imported = subprocess.run([SERVER, "import", "--bank", bank, questions], capture_output=True, text=True,
                                  timeout=120)
        assert imported.returncode == 0, imported.stderr
        self.log = open(os.path.join(folder, "server.log"), "w")
        self.process = subprocess.Popen([SERVER, "serve", "--bank", bank, "--listen", "127.0.0.1:0"],
                                        stdout=subprocess.PIPE, stderr=self.log, text=True)
        for line in self.process.stdout:
            if line.startswith("listening on http://"):
                self.address = line.strip().removeprefix("listening on http://").rstrip("/")
                break
        else:
            raise RuntimeError("chati-server did not start: see " + self.log.name)
        # Once it listens the server may still be reading its bank; /readyz tells when it answers.
        host, port = self.address.rsplit(":", 1)
        for _ in range(600):
            connection = http.client.HTTPConnection(host, int(port), timeout=10)
            connection.request("GET", "/readyz")
            ready = connection.getresponse().status == 200
            connection.close()
            if ready:
                break
            time.sleep(0.1)

    def url(self, question):
        return f"http://{self.address}/tmbx/qutimu.php?w=" + urllib.parse.quote(question)

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=60)
        self.log.close()


# The vertical band (top, bottom) of each text, found in the page's text in order, each after the
# one before; null for a text not found.
BANDS_OF_TEXTS = """
const texts = arguments[0];
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
const nodes = [];
let whole = "";
for (let n = walker.nextNode(); n; n = walker.nextNode()) { nodes.push([n, whole.length]); whole += n.data; }
const at = (offset) => {
  let i = nodes.length - 1;
  while (i > 0 && nodes[i][1] > offset) i--;
  return [nodes[i][0], offset - nodes[i][1]];
};
const bands = [];
let from = 0;
for (const text of texts) {
  const start = whole.indexOf(text, from);
  if (start < 0) { bands.push(null); continue; }
  from = start + text.length;
  const range = document.createRange();
  range.setStart(...at(start));
  range.setEnd(...at(from - 1));
  range.setEnd(range.endContainer, range.endOffset + 1);
  const rects = [...range.getClientRects()].filter((r) => r.width > 0);
  bands.push([Math.min(...rects.map((r) => r.top)), Math.max(...rects.map((r) => r.bottom))]);
}
return bands;
"""

class OldDocumentModes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="chati-pages-test-")
        cls.addClassCleanup(shutil.rmtree, cls.folder, ignore_errors=True)
        cls.screenshots = os.environ.get("CHATI_SCREENSHOTS") or cls.folder
        os.makedirs(cls.screenshots, exist_ok=True)
        cls.server = ServedBank(cls.folder)
        cls.addClassCleanup(cls.server.stop)
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--no-first-run", "--hide-scrollbars",
                     f"--user-data-dir={os.path.join(cls.folder, 'profile')}"):
            options.add_argument(flag)
        cls.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        cls.addClassCleanup(cls.driver.quit)
        # The window's size less its viewport's: what makes the viewport the browser box's width.
        cls.driver.set_window_size(WIDTH, HEIGHT)
        inner = cls.driver.execute_script("return [window.innerWidth, window.innerHeight]")
        cls.driver.set_window_size(2 * WIDTH - inner[0], 2 * HEIGHT - inner[1])

    def assert_own_lines(self, texts, rendering):
        bands = self.driver.execute_script(BANDS_OF_TEXTS, texts)
        for text, band in zip(texts, bands):
            self.assertIsNotNone(band, f"{rendering}: {text!r} is not on the page")
        for (text, band), (next_text, next_band) in zip(zip(texts, bands), zip(texts[1:], bands[1:])):
            # Half a pixel of slack for lines whose boxes touch.
            self.assertLessEqual(band[1], next_band[0] + 0.5,
                                 f"{rendering}: {next_text!r} {next_band} is not on a line below {text!r} {band}")

    def test_each_line_stands_alone_as_served_and_in_old_modes(self):
        for name, question, texts in PAGES:
            with self.subTest(name):
                texts = ["你的问题：" + question] + texts
                self.driver.get(self.server.url(question))
                self.assert_own_lines(texts, "as served")
                self.driver.save_screenshot(os.path.join(self.screenshots, f"{name}.png"))
                css = "\n".join(self.driver.execute_script(
                    "return [...document.querySelectorAll('style')].map((s) => s.textContent)"))
                self.driver.execute_script(
                    "for (const s of document.querySelectorAll('style')) s.textContent = arguments[0];",
                    style_for_old_modes(css))
                self.assertEqual(self.driver.execute_script("return document.styleSheets.length"), 1)
                self.assert_own_lines(texts, "in old modes")
                self.driver.save_screenshot(os.path.join(self.screenshots, f"{name}-old-modes.png"))

    def test_what_old_modes_lack_is_taken_out(self):
        # The stripping itself, on what the page has used: otherwise a rendering without it proves
        # nothing.
        stripped = style_for_old_modes(
            '@font-face{font-family:"x";src:local("y");unicode-range:U+2100-218F}\n'
            "@media (min-width:1px){.a{color:red}}\n"
            ".type{display:inline-block;border-radius:3px;background:#2a7ae2}\n"
            ".options{margin:4px 0 0;white-space:pre-line;color:rgba(0,0,0,.5)}\n"
            "li:last-child{color:red}\n"
            ".box{display:flex;width:10rem;height:calc(1px + 1em);box-sizing:border-box}")
        self.assertEqual(stripped, ".type{display:inline-block;background:#2a7ae2}\n"
                                   ".options{margin:4px 0 0}\n"
                                   ".box{}")


if __name__ == "__main__":
    SERVER = os.path.abspath(sys.argv.pop(1))
    unittest.main()
