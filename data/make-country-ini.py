#!/usr/bin/env python3
"""Writes country.ini from Debian's iso-codes data (package iso-codes).

Run once and commit the output; the client only reads the file:
    python3 data/make-country-ini.py > data/country.ini

Every ISO 3166-1 country becomes a section named by its alpha-2 code with its
English name under "fullname". The countries are ordered by that name, so the
registration dialog's unsorted list reads alphabetically. The first section,
"^^", is the code of two blanks (section names are trimmed, so a blank is
written "^"): no country chosen.

The names in the client's other languages come from the translations that
iso-codes ships (gettext domain "iso_3166-1"), under "fullname_<language code>"
with the codes of language.ini; a name without a translation has no such key and
the dialog shows the English one.
"""
import gettext
import json
import sys
import unicodedata

SOURCE = "/usr/share/iso-codes/json/iso_3166-1.json"
NO_COUNTRY = "(No country or region chosen)"
# language.ini's code -> the gettext locale of iso-codes' translations.
LANGUAGES = {"DE": "de", "ZH": "zh_CN"}
NO_COUNTRY_TRANSLATED = {
    "DE": "(Kein Land und keine Region gewählt)",
    "ZH": "（未选择国家或地区）",
}


def sort_key(name):
    plain = unicodedata.normalize("NFKD", name)
    plain = "".join(c for c in plain if not unicodedata.combining(c))
    return plain.casefold()


def main():
    with open(SOURCE, encoding="utf-8") as f:
        countries = json.load(f)["3166-1"]
    rows = []
    for c in countries:
        # The short common name where ISO gives one ("Bolivia" rather than
        # "Bolivia, Plurinational State of").
        name = c.get("common_name", c["name"])
        if "\n" in name or "\r" in name or not c["alpha_2"].isalnum():
            sys.exit("unexpected entry: %r" % c)
        rows.append((sort_key(name), c["alpha_2"], name))
    rows.sort()
    catalogs = {
        code: gettext.translation("iso_3166-1", localedir="/usr/share/locale", languages=[locale])
        for code, locale in LANGUAGES.items()
    }
    out = sys.stdout
    out.write("; Countries and regions of the registration dialog (ISO 3166-1, UTF-8).\n")
    out.write("; Section: the code, a blank written as \"^\"; fullname: the name shown;\n")
    out.write("; fullname_<language>: the name in that language of language.ini.\n")
    out.write("\n[^^]\nfullname=%s\n" % NO_COUNTRY)
    for language, text in NO_COUNTRY_TRANSLATED.items():
        out.write("fullname_%s=%s\n" % (language, text))
    for _, code, name in rows:
        out.write("\n[%s]\nfullname=%s\n" % (code, name))
        for language, catalog in catalogs.items():
            translated = catalog.gettext(name)
            if translated != name and "\n" not in translated:
                out.write("fullname_%s=%s\n" % (language, translated))


if __name__ == "__main__":
    main()
