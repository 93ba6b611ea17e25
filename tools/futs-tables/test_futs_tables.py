"""Tests of the table generators on small saved pages (no network)."""
import io
import os
import pathlib
import shutil
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import futs_tables  # noqa: E402


def tables(name):
    return futs_tables.read_tables((HERE / "testdata" / name).read_text(encoding="utf-8"))


class MarginPage(unittest.TestCase):
    def setUp(self):
        self.rows = futs_tables.margin_rows(tables("margins.html"), "fixture")

    def test_first_row_of_a_symbol_wins_and_other_exchanges_are_skipped(self):
        self.assertEqual(self.rows["ZC"], ("ZC", "CBOT", "Corn Futures", "ZC", "USD", True, "fixture"))
        self.assertNotIn("FTMIB", self.rows)

    def test_has_options_is_true_unless_no(self):
        self.assertFalse(self.rows["YC"][5])
        self.assertTrue(self.rows["ZN"][5])  # empty cell

    def test_cell_text_white_space_is_collapsed(self):
        self.assertEqual(self.rows["YC"][2], "Mini Sized Corn Futures")
        self.assertEqual(self.rows["YC"][3], "XC")

    def test_weekly_volatility_keys(self):
        self.assertEqual(self.rows["VIX"][3], "VX")
        self.assertEqual(
            self.rows["VX07"], ("VIX", "CFE", "CBOE Volatility Index EXPIRATION WEEK 7", "VX07", "USD", False, "fixture")
        )
        self.assertIn("VX52", self.rows)
        self.assertNotIn("VX53", self.rows)
        self.assertNotIn("VX7", self.rows)

    def test_a_table_without_a_named_column_fails(self):
        with self.assertRaises(futs_tables.TableError):
            futs_tables.margin_rows(futs_tables.read_tables(
                "<table><tr><th>Exchange</th><th>Underlying</th></tr><tr><td>CME</td><td>ES</td></tr></table>"), "x")


class SpecPage(unittest.TestCase):
    def setUp(self):
        self.rows = futs_tables.spec_rows(tables("specs.html"), "fixture")

    def test_tick_cell_gives_tick_and_value_per_tick(self):
        exchange, name, size, months, tick, value, source = self.rows["6J"]
        self.assertEqual((tick, value), ("5E-7", "$6.25"))
        self.assertEqual(futs_tables.tick_decimals(futs_tables.Decimal(tick)), 7)
        self.assertEqual(self.rows["ONE"][4:6], ("0.25", "0.25"))

    def test_first_table_is_skipped_and_later_rows_replace(self):
        self.assertNotIn("ZZ", self.rows)
        self.assertEqual(self.rows["ES"][1], "E-Mini S&P 500 (later row)")
        self.assertEqual(self.rows["ES"][4:6], ("0.25", "$12.5"))

    def test_bad_tick_and_missing_column_fail(self):
        for name in ("specs_bad_tick.html", "specs_no_size.html"):
            with self.assertRaises(futs_tables.TableError, msg=name):
                futs_tables.spec_rows(tables(name), "x")


class Fill(unittest.TestCase):
    def setUp(self):
        self.dir = pathlib.Path(tempfile.mkdtemp())

    def tearDown(self):
        shutil.rmtree(self.dir)

    def test_fills_only_unsourced_rows_of_the_same_exchange(self):
        data = self.dir / "data.tsv"
        data.write_text(
            "# header\n"
            "ZC\tZC\tCBOT\t\tZC\tUSD\tyes\t\n"
            "YC\tYC\tCBOT\tKEPT NAME\tXC\tUSD\tno\toriginal\n"
            "ZN\tZN\tNYMEX\t\tZN\tUSD\tyes\t\n",
            encoding="utf-8",
        )
        generated = self.dir / "gen.tsv"
        out = io.StringIO()
        futs_tables.write_margins(futs_tables.margin_rows(tables("margins.html"), "https://example.test/m"), out)
        generated.write_text(out.getvalue(), encoding="utf-8")
        self.assertEqual(futs_tables.fill(data, generated, "names"), 1)
        lines = data.read_text(encoding="utf-8").splitlines()
        self.assertEqual(lines[0], "# header")
        self.assertEqual(lines[1], "ZC\tZC\tCBOT\tCORN FUTURES\tZC\tUSD\tyes\thttps://example.test/m")
        self.assertEqual(lines[2], "YC\tYC\tCBOT\tKEPT NAME\tXC\tUSD\tno\toriginal")
        self.assertEqual(lines[3], "ZN\tZN\tNYMEX\t\tZN\tUSD\tyes\t")

    def test_fills_empty_specification_rows(self):
        data = self.dir / "data.tsv"
        data.write_text("ES\tCME\t\t\t\t\t\t\n6J\tCBOT\t\t\t\t\t\t\n", encoding="utf-8")
        generated = self.dir / "gen.tsv"
        out = io.StringIO()
        futs_tables.write_specs(futs_tables.spec_rows(tables("specs.html"), "https://example.test/s"), out)
        generated.write_text(out.getvalue(), encoding="utf-8")
        self.assertEqual(futs_tables.fill(data, generated, "specs"), 1)
        lines = data.read_text(encoding="utf-8").splitlines()
        self.assertEqual(
            lines[0], "ES\tCME\tE-Mini S&P 500 (later row)\t50 X Index Value\tHMUZ\t0.25\t$12.5\thttps://example.test/s"
        )
        self.assertEqual(lines[1], "6J\tCBOT\t\t\t\t\t\t")


class CommandLine(unittest.TestCase):
    def test_specs_from_a_saved_page(self):
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "specs.tsv")
            rc = futs_tables.main(["specs", "--html", str(HERE / "testdata" / "specs.html"), "--out", out])
            self.assertEqual(rc, 0)
            text = pathlib.Path(out).read_text(encoding="utf-8")
            self.assertIn("6J\tCME\tJapanese Yen\t12500000 JPY\tFGHJKMNQUVXZ\t5E-7\t$6.25\t", text)

    def test_bad_page_exits_with_an_error(self):
        with tempfile.TemporaryDirectory() as d:
            rc = futs_tables.main(["specs", "--html", str(HERE / "testdata" / "specs_bad_tick.html"),
                                   "--out", os.path.join(d, "x.tsv")])
            self.assertEqual(rc, 1)


if __name__ == "__main__":
    unittest.main()
