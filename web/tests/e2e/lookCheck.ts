// What the pictures of the main window are for, checked in the page as it is
// photographed: no control is covered by another element, no text runs
// outside its box, Yiddish text is set right to left, and text meets a 4.5:1
// contrast with what is behind it (3:1 for large text, as WCAG counts it).
// Each problem comes back as a line that names the elements.

import type { Page } from "playwright-core";

/** The problems of the part of the page under `root` that is shown now; empty when it looks as it should. */
export function lookProblems(page: Page, root = "body"): Promise<string[]> {
  return page.evaluate((rootSelector) => {
    const problems: string[] = [];
    const top = document.querySelector(rootSelector);
    if (!top) return [`no ${rootSelector} on the page`];

    const hebrew = /[\u0590-\u05FF\uFB1D-\uFB4F]/;
    const strong = /[A-Za-z\u00C0-\u024F\u0590-\u05FF\uFB1D-\uFB4F]/;
    const firstStrongIsHebrew = (text: string): boolean => hebrew.test(strong.exec(text)?.[0] ?? "");

    const named = (el: Element): string => {
      let name = el.tagName.toLowerCase();
      if (el.id) name += `#${el.id}`;
      else if (typeof el.className === "string" && el.className.trim()) name += `.${el.className.trim().split(/\s+/).join(".")}`;
      const text = (el.textContent ?? "").replace(/\s+/g, " ").trim().slice(0, 30);
      return text ? `${name} "${text}"` : name;
    };

    const shown = (el: Element): boolean => {
      const rect = el.getBoundingClientRect();
      // A box of a pixel or none holds text for screen readers only.
      if (rect.width <= 1 || rect.height <= 1) return false;
      return el.checkVisibility({ opacityProperty: true, visibilityProperty: true });
    };

    /** The part of `el` not clipped by the window or a scrolling or clipping ancestor. */
    const visibleRect = (el: Element): DOMRect | null => {
      let { left, top: upper, right, bottom } = el.getBoundingClientRect();
      right = Math.min(right, innerWidth);
      bottom = Math.min(bottom, innerHeight);
      left = Math.max(left, 0);
      upper = Math.max(upper, 0);
      for (let a = el.parentElement; a; a = a.parentElement) {
        const style = getComputedStyle(a);
        if (style.overflowX === "visible" && style.overflowY === "visible") continue;
        const box = a.getBoundingClientRect();
        left = Math.max(left, box.left);
        upper = Math.max(upper, box.top);
        right = Math.min(right, box.right);
        bottom = Math.min(bottom, box.bottom);
      }
      return right - left >= 1 && bottom - upper >= 1 ? new DOMRect(left, upper, right - left, bottom - upper) : null;
    };

    const controls = [
      ...top.querySelectorAll<HTMLElement>(
        "button, input:not([type=hidden]), select, textarea, a[href], [role=button], [role=switch], [role=option], [role=tab]",
      ),
    ].filter((el) => shown(el) && getComputedStyle(el).pointerEvents !== "none");

    /** Whether `el` is, or is inside, a bar stuck to the edge of its scrolling area. */
    const stuck = (el: Element): boolean => {
      for (let a: Element | null = el; a; a = a.parentElement) if (getComputedStyle(a).position === "sticky") return true;
      return false;
    };

    // A control is covered when, at its middle or near a corner, something
    // that is not part of it (or of the label that wraps it) is on top. A
    // stuck bar (Settings' Save) passes over what scrolls under it: that
    // control scrolls out from under it, since the bar takes its own room at
    // the end of the page (mainLook.test.ts checks the bar on its own).
    for (const control of controls) {
      const seen = visibleRect(control);
      if (!seen) continue;
      const owner = control.closest("label") ?? control;
      const points: [number, number][] = [[0.5, 0.5], [0.2, 0.2], [0.8, 0.2], [0.2, 0.8], [0.8, 0.8]];
      for (const [fx, fy] of points) {
        const hit = document.elementFromPoint(seen.left + seen.width * fx, seen.top + seen.height * fy);
        if (!hit || owner.contains(hit) || hit.contains(owner)) continue;
        if (stuck(hit) && !stuck(control)) continue;
        problems.push(`${named(hit.closest("button, a, input, select, textarea, label, [role]") ?? hit)} covers ${named(control)}`);
        break;
      }
    }

    const walker = document.createTreeWalker(top, NodeFilter.SHOW_TEXT);
    const textBoxes = new Set<HTMLElement>();
    const blockBoxes = new Set<HTMLElement>();
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const parent = node.parentElement;
      if (!parent || (node.textContent ?? "").trim() === "" || parent.closest("svg, script, style, template, select, textarea, noscript")) continue;
      if (!shown(parent)) continue;
      textBoxes.add(parent);
      // The box the text is set in: the nearest element that is not inline.
      let box: HTMLElement = parent;
      while (box.parentElement && ["inline", "contents"].includes(getComputedStyle(box).display)) box = box.parentElement;
      blockBoxes.add(box);
      const boxStyle = getComputedStyle(box);
      if (boxStyle.textOverflow === "ellipsis") continue;
      const edge = box.getBoundingClientRect();
      const range = document.createRange();
      range.selectNodeContents(node);
      for (const line of range.getClientRects()) {
        if (line.width < 1) continue;
        if (line.left < edge.left - 1 || line.right > edge.right + 1 || line.top < edge.top - 1 || line.bottom > edge.bottom + 1) {
          problems.push(`text runs outside ${named(box)}`);
          break;
        }
      }
    }

    // Yiddish is set right to left, never against the left edge.
    const typed = top.querySelectorAll<HTMLInputElement | HTMLTextAreaElement>(
      "textarea, input:is([type=text], [type=email], [type=password], [type=search], [type=tel], [type=url], [type=number], :not([type]))",
    );
    const fields = [...typed].filter((f) => shown(f) && firstStrongIsHebrew(f.value));
    const blocks = [...blockBoxes].filter((el) => firstStrongIsHebrew(el.textContent ?? ""));
    for (const field of fields) {
      const style = getComputedStyle(field);
      const align = style.textAlign;
      const leftAligned = align === "left" || align === "-webkit-left" || (style.direction === "ltr" && (align === "start" || align === "justify"));
      if (style.direction !== "rtl" || leftAligned) problems.push(`${named(field)} is set ${style.direction}, aligned ${align}`);
    }
    for (const block of blocks) {
      const style = getComputedStyle(block);
      // One word reads the same either way; more need the right-to-left order.
      if (style.direction !== "rtl" && /[\s\p{P}]/u.test((block.textContent ?? "").trim())) {
        problems.push(`${named(block)} is set ${style.direction}`);
        continue;
      }
      // Text narrower than its box sits at the right or in the middle, never at the left.
      const range = document.createRange();
      range.selectNodeContents(block);
      const text = range.getBoundingClientRect();
      const box = block.getBoundingClientRect();
      const px = (v: string) => parseFloat(v) || 0;
      const left = box.left + px(style.borderLeftWidth) + px(style.paddingLeft);
      const right = box.right - px(style.borderRightWidth) - px(style.paddingRight);
      if (text.width >= right - left - 2) continue;
      const atRight = Math.abs(right - text.right) <= 2;
      const centred = Math.abs(right - text.right - (text.left - left)) <= 2;
      if (!atRight && !centred) problems.push(`${named(block)} sits at the left of its box`);
    }

    // Contrast of each element's own text with the colours behind it.
    type Rgba = [number, number, number, number];
    const parse = (color: string): Rgba | null => {
      const m = /rgba?\(([\d.]+)[, ]+([\d.]+)[, ]+([\d.]+)(?:[,/ ]+([\d.]+%?))?\)/.exec(color);
      if (!m) return null;
      const alpha = m[4] === undefined ? 1 : m[4].endsWith("%") ? parseFloat(m[4]) / 100 : parseFloat(m[4]);
      return [Number(m[1]), Number(m[2]), Number(m[3]), alpha];
    };
    const over = (front: Rgba, back: Rgba): Rgba => [
      front[0] * front[3] + back[0] * (1 - front[3]),
      front[1] * front[3] + back[1] * (1 - front[3]),
      front[2] * front[3] + back[2] * (1 - front[3]),
      1,
    ];
    const luminance = ([r, g, b]: Rgba): number => {
      const lin = (v: number) => {
        const c = v / 255;
        return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      };
      return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
    };
    /** What is behind `el`: its own background and its ancestors', laid over white; null over a picture. */
    const backdrop = (el: Element): Rgba | null => {
      const layers: Rgba[] = [];
      for (let a: Element | null = el; a; a = a.parentElement) {
        const style = getComputedStyle(a);
        if (style.backgroundImage !== "none") return null;
        const color = parse(style.backgroundColor);
        if (color && color[3] > 0) layers.push(color);
        if (color && color[3] >= 1) break;
      }
      return layers.reduceRight<Rgba>((back, layer) => over(layer, back), [255, 255, 255, 1]);
    };
    const inactive = (el: Element) => el.closest(":disabled, [aria-disabled=true]") !== null;
    for (const el of [...textBoxes, ...[...typed].filter((f) => f.value.trim() !== "")]) {
      if (!shown(el) || inactive(el)) continue;
      const style = getComputedStyle(el);
      const text = parse(style.color);
      const back = backdrop(el);
      if (!text || !back) continue;
      let opacity = 1;
      for (let a: Element | null = el; a; a = a.parentElement) opacity *= Number(getComputedStyle(a).opacity);
      const seen = over([text[0], text[1], text[2], text[3] * opacity], back);
      const [hi, lo] = [luminance(seen), luminance(back)].sort((x, y) => y - x) as [number, number];
      const ratio = (hi + 0.05) / (lo + 0.05);
      const size = parseFloat(style.fontSize);
      const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
      const needed = large ? 3 : 4.5;
      if (ratio < needed) problems.push(`${named(el)}: contrast ${ratio.toFixed(2)}:1, under ${needed}:1 (${style.color} on rgb(${back.slice(0, 3).map(Math.round).join(", ")}))`);
    }
    return problems;
  }, root);
}
