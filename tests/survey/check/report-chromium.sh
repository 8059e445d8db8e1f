#!/usr/bin/env bash
# The report pages in a real browser: headless Chromium (Debian's chromium,
# installed by scripts/setup) opens the page of a folder check, of a site's
# run and of rows whose texts carry markup, as files, with no network and
# an empty profile of its own; the DOM it built must hold the rows and
# nothing injected, and its screenshot must show the pictures.
#
#   report-chromium.sh SURVEY_PAGES WORKDIR [SCREENSHOT]
#
# SURVEY_PAGES: the survey-pages tool; WORKDIR is emptied and filled; with
# SCREENSHOT the run's page is also saved there (docs/screenshots/survey-report.png).
# Chromium: LVP_CHROMIUM, else chromium or chromium-browser on PATH.
set -euo pipefail
pages=$1 work=$2 keep=${3:-}

chromium=${LVP_CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}
[ -n "$chromium" ] && [ -x "$chromium" ] ||
  { echo "report-chromium: no chromium (scripts/setup installs it, or set LVP_CHROMIUM)"; exit 1; }

rm -rf "$work"
mkdir -p "$work"
# Chromium's own sandbox cannot start as root; anyone else keeps it.
sandbox=()
[ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)

browse() { # PAGE what...: one headless run with an empty profile of its own
  local page=$1
  shift
  local profile
  profile=$(mktemp -d "$work/profile.XXXXXX")
  timeout 120 "$chromium" --headless --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$profile" "${sandbox[@]}" "$@" "file://$page" 2>>"$work/chromium.log"
  rm -rf "$profile"
}

"$pages" folder "$work/mail" >/dev/null
status=0
"$pages" check "$work/mail" "$work/check.html" >"$work/check.txt" || status=$?
[ "$status" -eq 1 ] || { echo "report-chromium: the folder check gave $status, not 1 (some pairs broken)"; cat "$work/check.txt"; exit 1; }
"$pages" survey "$work/survey.html"
"$pages" hostile "$work/hostile.html"

browse "$work/check.html" --dump-dom >"$work/check.dom"
browse "$work/survey.html" --dump-dom >"$work/survey.dom"
browse "$work/hostile.html" --dump-dom >"$work/hostile.dom"
browse "$work/survey.html" --window-size=1280,1070 --hide-scrollbars --screenshot="$work/survey-report.png" >/dev/null

python3 - "$work" <<'PY'
import html.parser, sys
work = sys.argv[1]

class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.tags, self.rows, self.images, self.texts, self.links, self.handlers = [], [], 0, [], [], []
    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        a = dict(attrs)
        if tag == "tr" and a.get("class") in ("good", "warn", "bad"):
            self.rows.append(a["class"])
        if tag == "img" and a.get("src", "").startswith("data:image/jpeg;base64,"):
            self.images += 1
        if tag == "a":
            self.links.append(a.get("href", ""))
        self.handlers += [k for k in a if k.startswith("on")]
    def handle_data(self, data):
        self.texts.append(data)

def load(name):
    p = Page()
    p.feed(open(f"{work}/{name}", encoding="utf-8").read())
    p.text = "".join(p.texts)
    return p

failed = []
def expect(ok, what):
    if not ok:
        failed.append(what)

check = load("check.dom")
expect(check.rows.count("good") == 5 and check.rows.count("bad") == 14, f"check page rows {check.rows}")
expect("Проверка файлов настроек" in check.text, "check page title")
expect("Пара цела" in check.text and "Пара с ошибками" in check.text, "check page outcomes")
expect("script" not in check.tags, "script element in the check page")

survey = load("survey.dom")
expect(len(survey.rows) == 7, f"survey page rows {survey.rows}")
expect(survey.images == 2, f"survey page pictures {survey.images}")

hostile = load("hostile.dom")
# Every text arrives as text: no element, attribute or link of its own.
expect(set(hostile.tags) <= {"html", "head", "meta", "title", "style", "body", "h1", "p", "table", "tbody",
                             "thead", "tr", "th", "td", "div", "a", "span"}, f"elements {sorted(set(hostile.tags))}")
expect(not hostile.handlers, f"event handlers {hostile.handlers}")
expect(len(hostile.rows) == 1, f"hostile page rows {hostile.rows}")
expect(all(":" not in h and not h.startswith("//") for h in hostile.links), f"links {hostile.links}")
for words in ("127.0.0.8<script>alert(1)</script>", "108\"><img src=x onerror=alert(2)>",
              "<iframe src=\"javascript:alert(4)\"></iframe>", "javascript:alert(5)"):
    expect(words in hostile.text, "shown as text: " + words)
for page in (check, survey, hostile):
    expect(not [h for h in page.handlers], "event handlers")
for words in ("Обход камер: склад №2", "Файлы сохранены", "Не удалось подключиться", "Simple Profile, level 1",
              "декодируется сам: да", "Всего"):
    expect(words in survey.text, "survey page text: " + words)
if failed:
    print("report-chromium: " + "; ".join(failed))
    sys.exit(1)
print(f"report-chromium: check page {len(check.rows)} rows, survey page {len(survey.rows)} rows, "
      f"{survey.images} pictures, hostile page as text")
PY

shot=$work/survey-report.png
[ -s "$shot" ] || { echo "report-chromium: no screenshot"; exit 1; }
# The camera's test picture has pure cyan bars; none of the page's own colours is.
cyan=$(convert "$shot" -alpha off -fuzz 12% -transparent "#00FFFF" -alpha extract -negate \
  -format "%[fx:round(mean*w*h)]" info:)
[ "$cyan" -gt 500 ] || { echo "report-chromium: the pictures are not drawn ($cyan cyan pixels)"; exit 1; }
echo "report-chromium: screenshot $shot ($(stat -c %s "$shot") bytes, $cyan picture pixels)"
if [ -n "$keep" ]; then
  # 256 colours keep the text sharp and the file small enough for the guide.
  convert "$shot" -strip +dither -colors 256 "$keep"
  echo "report-chromium: kept as $keep"
fi
