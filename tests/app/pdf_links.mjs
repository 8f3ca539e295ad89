// The links of PDFs as a browser's viewer follows them: pdf.js reads every
// link annotation of every page, with the PDF's own file: URL as the
// document's address, and each URI is resolved against that address.
//
//   node pdf_links.mjs PDFJS_DIST PDF...
//
// PDFJS_DIST is the folder of the pdfjs-dist package. For each link one line,
// fields separated by tabs:
//
//   PDF  PAGE  uri   URI  RESOLVED  PATH   a URI action: the URI's bytes as
//                                          written, the URL it resolves to,
//                                          and for a file: URL its path
//   PDF  PAGE  dest                         a link within the document
//   PDF  PAGE  other                        anything else
//
// PDF is the argument as given, PAGE counts from 1. Exits 1 with a message
// where a PDF cannot be read.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const [pdfjsFolder, ...pdfs] = process.argv.slice(2);
if (!pdfjsFolder || pdfs.length === 0) {
  process.stderr.write("usage: node pdf_links.mjs PDFJS_DIST PDF...\n");
  process.exit(2);
}
const pdfjs = await import(pathToFileURL(resolve(pdfjsFolder, "legacy/build/pdf.mjs")).href);

// pdf.js hands a PDF string over with one character per byte.
const bytes = (text) => Buffer.from(text, "latin1");

// Where pdf.js made the URL absolute itself it says so (only for the schemes
// it lets a viewer open); otherwise the viewer's browser resolves the URI
// against the document's address.
function resolved(annotation, documentUrl) {
  if (annotation.url) return annotation.url;
  try {
    return new URL(annotation.unsafeUrl, documentUrl).href;
  } catch {
    return "";
  }
}

function pathOf(url) {
  try {
    return url.startsWith("file:") ? fileURLToPath(url) : "";
  } catch {
    return "";
  }
}

let failed = false;
for (const pdf of pdfs) {
  const documentUrl = pathToFileURL(resolve(pdf)).href;
  try {
    const document = await pdfjs.getDocument({
      data: new Uint8Array(readFileSync(pdf)),
      docBaseUrl: documentUrl,
      verbosity: pdfjs.VerbosityLevel.ERRORS,
      isEvalSupported: false,
    }).promise;
    for (let number = 1; number <= document.numPages; ++number) {
      const page = await document.getPage(number);
      for (const annotation of await page.getAnnotations()) {
        if (annotation.subtype !== "Link") continue;
        const head = `${pdf}\t${number}\t`;
        if (typeof annotation.unsafeUrl === "string") {
          const url = resolved(annotation, documentUrl);
          process.stdout.write(
            Buffer.concat([
              Buffer.from(`${head}uri\t`),
              bytes(annotation.unsafeUrl),
              Buffer.from(`\t${url}\t${pathOf(url)}\n`),
            ]),
          );
        } else if (annotation.dest !== undefined) {
          process.stdout.write(`${head}dest\n`);
        } else {
          process.stdout.write(`${head}other\n`);
        }
      }
    }
    await document.destroy();
  } catch (error) {
    process.stderr.write(`${pdf}: ${error?.message ?? error}\n`);
    failed = true;
  }
}
process.exit(failed ? 1 : 0);
