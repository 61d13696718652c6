-- pandoc filter for the man pages (render_man_page.cmake): the pages fit the reader's terminal.
--
-- pandoc gives each table column a fixed width, worked out at build time for one line length, so a
-- table stays narrow on a wide terminal and wraps names and options in a narrow one. Here a table is
-- written as tbl source of its own, whose widths tbl works out when man formats the page, at the
-- width man-db asks for. A column of names, codes or values is as wide as its widest cell and never
-- wraps; the columns of prose wrap and share what the line leaves (tbl's x), so every table spans the
-- line.
--
-- Names such as --max-connections-per-peer or QBX_ERR_CRATE_NOT_FOUND must be read, and copied,
-- whole: no word of the page is hyphenated, and no line breaks after a hyphen.

local function fail(message)
  error('man page: ' .. message, 0)
end

-- Placed after the template's .TH and .hy. groff 1.22 hyphenates as .nh last said; later man macros
-- set the hyphenation again at every paragraph, from the HY register. cflags 0 takes from "-" the
-- right to end a line, which troff gives it by default.
local settings = [[
.nh
.nr HY 0
.cflags 0 -]]

local function words(blocks)
  local count = 0
  pandoc.walk_block(pandoc.Div(blocks), {
    Str = function()
      count = count + 1
    end,
  })
  return count
end

-- A column of prose: its cells run to three words or more outside code, on average (empty cells
-- left out). One or two words are a name or a value, perhaps with a word beside it ("-h, --help",
-- "Фронт DIGIN1"), and read best on one line; so does a column of them with one phrase among them
-- ("true/false" ... "0 to 60000").
local function prose_column(cells)
  local total, filled = 0, 0
  for _, cell in ipairs(cells) do
    local count = words(cell.contents)
    if count > 0 then
      total = total + count
      filled = filled + 1
    end
  end
  return filled > 0 and total >= 3 * filled
end

-- The cell's text as man writes it, on one line but where the cell breaks its line.
local function cell_text(cell)
  local blocks = cell.contents
  if cell.row_span ~= 1 or cell.col_span ~= 1 then
    fail('a table cell spans rows or columns, which these tables do not do')
  end
  if #blocks == 0 then
    return ''
  end
  if #blocks ~= 1 or (blocks[1].t ~= 'Plain' and blocks[1].t ~= 'Para') then
    fail('a table cell holds something other than one paragraph: ' .. pandoc.utils.stringify(blocks))
  end
  local text = pandoc.write(pandoc.Pandoc({ pandoc.Plain(blocks[1].content) }), 'man', { wrap_text = 'wrap-none' })
  text = text:gsub('\n+$', '')
  if text:find('\t', 1, true) then
    fail('a table cell holds a tab, which separates the cells: ' .. text)
  end
  -- \& keeps an entry such as "_" or "\^" from being taken for a rule or a span.
  return '\\&' .. text
end

local alignments = { AlignLeft = 'l', AlignRight = 'r', AlignCenter = 'c', AlignDefault = 'l' }

local converted = false

function Table(tbl)
  if #tbl.caption.long > 0 or #tbl.foot.rows > 0 then
    fail('a table has a caption or a foot, which these tables do not do')
  end
  local rows = {}
  for _, body in ipairs(tbl.bodies) do
    for _, row in ipairs(body.head) do
      rows[#rows + 1] = row
    end
    for _, row in ipairs(body.body) do
      rows[#rows + 1] = row
    end
  end

  local columns = #tbl.colspecs
  local prose = {}
  for i = 1, columns do
    local cells = {}
    for _, row in ipairs(rows) do
      if #row.cells ~= columns then
        fail('a table row has ' .. #row.cells .. ' cells for ' .. columns .. ' columns')
      end
      cells[#cells + 1] = row.cells[i]
    end
    prose[i] = prose_column(cells)
  end

  -- A table of names and values alone spans the line by its last column.
  local widen = {}
  local any = false
  for i = 1, columns do
    widen[i] = prose[i]
    any = any or prose[i]
  end
  widen[columns] = widen[columns] or not any
  local format = {}
  for i, column in ipairs(tbl.colspecs) do
    format[i] = alignments[column[1]] .. (widen[i] and 'x' or '')
  end
  local lines = { '.PP', '.TS', table.concat(format, ' ') .. '.' }
  local function add(row)
    local entries = {}
    for i, cell in ipairs(row.cells) do
      local text = cell_text(cell)
      -- A text block (T{ ... T}) is what wraps within its column, and what can hold a line break; an
      -- entry stays on one line.
      local block = prose[i] or text:find('\n', 1, true)
      entries[i] = block and ('T{\n' .. text .. '\nT}') or text
    end
    lines[#lines + 1] = table.concat(entries, '\t')
  end
  for _, row in ipairs(tbl.head.rows) do
    add(row)
  end
  if #tbl.head.rows > 0 then
    lines[#lines + 1] = '_'
  end
  for _, row in ipairs(rows) do
    add(row)
  end
  lines[#lines + 1] = '.TE'
  converted = true
  return pandoc.RawBlock('man', table.concat(lines, '\n'))
end

function Pandoc(doc)
  local meta = doc.meta
  local includes = meta['header-includes']
  if includes == nil then
    includes = pandoc.MetaList({})
  elseif includes.t ~= 'MetaList' then
    includes = pandoc.MetaList({ includes })
  end
  includes[#includes + 1] = pandoc.MetaBlocks({ pandoc.RawBlock('man', settings) })
  meta['header-includes'] = includes
  -- The template starts a page that has tables with the line that has man run tbl; pandoc sees no
  -- table in a raw block, so the filter says so. (Pandoc runs after Table.)
  if converted then
    meta['has-tables'] = true
  end
  doc.meta = meta
  return doc
end
