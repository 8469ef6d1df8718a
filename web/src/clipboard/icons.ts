// The panel's line icons, drawn in the current text colour so that they
// follow the light and dark looks and the accent of a hovered button.

import { svgElement } from "../dom";

type Shape = [tag: "path" | "rect" | "circle", attributes: Record<string, string>];

const ICONS: Record<string, Shape[]> = {
  clipboard: [
    ["rect", { x: "8", y: "2", width: "8", height: "4", rx: "1" }],
    ["path", { d: "M16 4h2a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2h2" }],
  ],
  copy: [
    ["rect", { x: "9", y: "9", width: "12", height: "12", rx: "2" }],
    ["path", { d: "M5 15H4a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2h9a2 2 0 0 1 2 2v1" }],
  ],
  dots: [
    ["circle", { cx: "12", cy: "5", r: "1.5", fill: "currentColor" }],
    ["circle", { cx: "12", cy: "12", r: "1.5", fill: "currentColor" }],
    ["circle", { cx: "12", cy: "19", r: "1.5", fill: "currentColor" }],
  ],
  pin: [["path", { d: "M9 3h6l-1 7 3 3v2H7v-2l3-3zM12 15v6" }]],
  edit: [["path", { d: "M12 20h9M16.5 3.5a2.1 2.1 0 0 1 3 3L7 19l-4 1 1-4z" }]],
  delete: [["path", { d: "M3 6h18M8 6V4h8v2M19 6l-1 14H6L5 6M10 11v6M14 11v6" }]],
};

export function icon(doc: Document, name: string): SVGSVGElement {
  const shapes = (ICONS[name] ?? []).map(([tag, attributes]) => svgElement(doc, tag, attributes));
  return svgElement(
    doc,
    "svg",
    {
      viewBox: "0 0 24 24",
      fill: "none",
      stroke: "currentColor",
      "stroke-width": "2",
      "stroke-linecap": "round",
      "stroke-linejoin": "round",
      "aria-hidden": "true",
      class: `svg-icon icon-${name}`,
    },
    shapes,
  );
}
