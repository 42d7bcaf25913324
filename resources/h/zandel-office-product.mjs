// The harness office script's preview mode: `--chat-preview-<format>` reads
// one Office document (doc, ppt, docx or pptx) from standard input, converts
// it with LibreOffice in headless mode and writes the PDF, and nothing else,
// to standard output. Exit status 0 on success, 1 on any failure.
//
// The script runs with an emptied environment (no PATH), so LibreOffice is
// looked up at its install places. Each run uses a private folder for the
// document, the output and LibreOffice's profile, removed at the end. The
// time limit is the caller's: it runs the script in a process group of its
// own and kills the whole group, LibreOffice included, when time is up.
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const FORMATS = new Set(["doc", "ppt", "docx", "pptx"]);
const OFFICE_CANDIDATES = ["/usr/bin/soffice", "/usr/lib/libreoffice/program/soffice", "/opt/libreoffice/program/soffice"];

function fail(message) {
  process.stderr.write(`${message}\n`);
  process.exit(1);
}

function main() {
  const mode = process.argv.find((arg) => arg.startsWith("--chat-preview-"));
  if (!mode) fail("usage: zandel-office-product.mjs --chat-preview-<format>");
  const format = mode.slice("--chat-preview-".length);
  if (!FORMATS.has(format)) fail(`unsupported format: ${format}`);
  const office = OFFICE_CANDIDATES.find((candidate) => existsSync(candidate));
  if (!office) fail("LibreOffice was not found");

  const document = readFileSync(0);
  const work = mkdtempSync(join(process.env.TMPDIR || tmpdir(), "velmora-office-"));
  try {
    const input = join(work, `document.${format}`);
    const output = join(work, "out");
    writeFileSync(input, document);
    execFileSync(
      office,
      [
        `-env:UserInstallation=file://${join(work, "profile")}`,
        "--headless",
        "--norestore",
        "--nolockcheck",
        "--convert-to",
        "pdf",
        "--outdir",
        output,
        input,
      ],
      { cwd: work, env: { HOME: work, TMPDIR: work }, stdio: ["ignore", "ignore", "ignore"] },
    );
    const pdf = readFileSync(join(output, "document.pdf"));
    process.stdout.write(pdf, () => process.exit(0));
  } catch (error) {
    fail(String(error && error.message ? error.message : error));
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

main();
