"""A Qt 5 typing target for tests: one window with a QLineEdit.
    python3 qt_line_edit.py <window name> <output file>
After every change the field's whole text is written to <output file> (through a temporary file
and a rename, so a reader never sees half of it)."""
import os
import sys

from PyQt5.QtWidgets import QApplication, QLineEdit


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: qt_line_edit.py <window name> <output file>")
    title, output = sys.argv[1], sys.argv[2]
    app = QApplication([sys.argv[0]])
    field = QLineEdit()
    field.setMaxLength(1 << 20)
    field.setWindowTitle(title)
    field.resize(400, 40)

    def save(text):
        with open(output + ".tmp", "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(output + ".tmp", output)

    field.textChanged.connect(save)
    save("")
    field.show()
    field.activateWindow()
    field.setFocus()
    sys.exit(app.exec_())


if __name__ == "__main__":
    main()
