// SPDX-License-Identifier: MIT
// The triage workflow clicked through in headless Chromium, driven over the
// DevTools protocol. Started by tst_dashboard with its collector:
//   DASHBOARD TOKEN UPLOAD REGRESSION_FORM CHROMIUM PUPPETEER [SCREENSHOTS]
const fs = require('fs');
const path = require('path');
const puppeteer = require(process.env.PUPPETEER);

const dashboard = process.env.DASHBOARD;
const fail = (what) => { throw new Error(what); };
const expect = (condition, what) => { if (!condition) fail(what); };

(async () => {
    const browser = await puppeteer.launch({
        executablePath: process.env.CHROMIUM,
        headless: true,
        args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
               ...(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [])],
        timeout: 30000,
    });
    const shot = async (page, name) => {
        if (!process.env.SCREENSHOTS)
            return;
        await page.screenshot({path: path.join(process.env.SCREENSHOTS, name), fullPage: true});
    };
    try {
        const page = await browser.newPage();
        page.setDefaultTimeout(20000);
        await page.setViewport({width: 1200, height: 800});
        await page.goto(`${dashboard}/?token=${process.env.TOKEN}`);
        const signatures = async () => page.$$eval('tr.group td.sig a', (links) => links.map((a) => a.textContent));
        expect((await signatures()).length === 3, 'three groups at first: ' + await signatures());
        await shot(page, 'triage-groups.png');

        const search = async (text) => {
            await page.$eval('input[name=q]', (input, value) => { input.value = value; }, text);
            await Promise.all([page.waitForNavigation(), page.click('form[action="/"] button[type=submit]')]);
            return signatures();
        };
        let found = await search('Parser::ne');
        expect(found.length === 1 && found[0] === 'Parser::next()', 'search by function: ' + found);
        found = await search('large spreadsheet');
        expect(found.length === 1 && found[0] === 'Render::draw()', 'search by description: ' + found);
        found = await search('');
        expect(found.length === 3, 'no search: ' + found);

        const openGroup = async (signature) => {
            const links = await page.$$('tr.group td.sig a');
            for (const link of links) {
                if (await link.evaluate((a) => a.textContent) === signature) {
                    await Promise.all([page.waitForNavigation(), link.click()]);
                    return new URL(page.url()).searchParams.get('id');
                }
            }
            fail('no group ' + signature);
        };
        const state = async () => {
            const shown = await page.$('strong.state');
            // A page without a state is an answer that says why.
            return shown ? shown.evaluate((s) => s.textContent)
                         : page.url() + ': ' + await page.$eval('main', (m) => m.textContent);
        };
        const submit = async (form) =>
            Promise.all([page.waitForNavigation(), page.click(`form.${form} button[type=submit]`)]);

        // Resolved in 2.5.2; a 2.5.3 report regresses it.
        const editor = await openGroup('Editor::save()');
        await page.type('form.resolve input[name=version]', '2.5.2');
        await submit('resolve');
        expect(await state() === 'resolved in version 2.5.2', 'resolved: ' + await state());
        const form = fs.readFileSync(process.env.REGRESSION_FORM);
        const uploaded = await fetch(process.env.UPLOAD, {method: 'POST', body: form,
            headers: {'Content-Type': 'application/x-www-form-urlencoded'}});
        expect(uploaded.status === 200, 'upload of 2.5.3: ' + uploaded.status);
        await page.reload();
        expect(await state() === 'regressed', 'regressed: ' + await state());
        await shot(page, 'triage-group.png');

        // Ignored; then merged into the first.
        await page.goto(`${dashboard}/`);
        await openGroup('Parser::next()');
        await submit('ignore');
        expect(await state() === 'ignored', 'ignored: ' + await state());
        await page.goto(`${dashboard}/`);
        await openGroup('Render::draw()');
        await page.type('form.merge input[name=into]', editor);
        await submit('merge');
        expect(new URL(page.url()).searchParams.get('id') === editor, 'merge shows the group it went into');
        const aliases = await page.$eval('p.aliases', (p) => p.textContent);
        expect(aliases.includes('Render::draw()'), 'alias: ' + aliases);
        const history = await page.$$eval('ul.history li', (items) => items.map((li) => li.textContent));
        expect(history.some((h) => h.includes('merged') && h.includes('by browser')), 'history: ' + history);
        await page.goto(`${dashboard}/`);
        expect((await signatures()).length === 2, 'two groups after the merge');

        // A page of another site posting the form: no cookie goes
        // (SameSite), and with the cookie but no token the POST is refused.
        const other = await browser.newPage();
        await other.setContent(`<form method="post" action="${dashboard}/group/state">
            <input name="id" value="${editor}"><input name="state" value="open"></form>`);
        const [answer] = await Promise.all([other.waitForNavigation(), other.$eval('form', (f) => f.submit())]);
        expect(answer.status() === 401 || answer.status() === 403, 'forged form: ' + answer.status());
        const cookie = (await page.cookies()).map((c) => `${c.name}=${c.value}`).join('; ');
        const forged = await fetch(`${dashboard}/group/state`, {method: 'POST', body: `id=${editor}&state=open`,
            headers: {'Content-Type': 'application/x-www-form-urlencoded', Cookie: cookie,
                      Origin: 'http://evil.example'}});
        expect(forged.status === 403, 'forged POST with the cookie: ' + forged.status);
        await page.goto(`${dashboard}/group?id=${editor}`);
        expect(await state() === 'regressed', 'still regressed after the forgeries');
        console.log('triage in the browser: ok');
    } finally {
        await browser.close();
    }
})().catch((error) => {
    console.error(error.message || error);
    process.exit(1);
});
