/* One function per multimedia instruction. a0 points at a block: S at 0, T at
 * 16, HI at 32, LO at 48, rd's first value at 64; the function stores rd at
 * 80, HI at 96 and LO at 112. SA holds 3 bytes. */
    .set noreorder
    .set gp=64
    .text

.macro MMI sym, insn:vararg
    .globl \sym
    .ent \sym
\sym:
    lq      $8, 0($4)
    lq      $9, 16($4)
    lq      $10, 32($4)
    pmthi   $10
    lq      $10, 48($4)
    pmtlo   $10
    lq      $10, 64($4)
    mtsab   $0, 3
    \insn
    sq      $10, 80($4)
    pmfhi   $11
    sq      $11, 96($4)
    pmflo   $11
    sq      $11, 112($4)
    jr      $31
    nop
    .end \sym
.endm

/* rd, rs = S, rt = T */
MMI m_paddw, paddw $10, $8, $9
MMI m_psubw, psubw $10, $8, $9
MMI m_pcgtw, pcgtw $10, $8, $9
MMI m_pmaxw, pmaxw $10, $8, $9
MMI m_paddh, paddh $10, $8, $9
MMI m_psubh, psubh $10, $8, $9
MMI m_pcgth, pcgth $10, $8, $9
MMI m_pmaxh, pmaxh $10, $8, $9
MMI m_paddb, paddb $10, $8, $9
MMI m_psubb, psubb $10, $8, $9
MMI m_pcgtb, pcgtb $10, $8, $9
MMI m_paddsw, paddsw $10, $8, $9
MMI m_psubsw, psubsw $10, $8, $9
MMI m_pextlw, pextlw $10, $8, $9
MMI m_ppacw, ppacw $10, $8, $9
MMI m_paddsh, paddsh $10, $8, $9
MMI m_psubsh, psubsh $10, $8, $9
MMI m_pextlh, pextlh $10, $8, $9
MMI m_ppach, ppach $10, $8, $9
MMI m_paddsb, paddsb $10, $8, $9
MMI m_psubsb, psubsb $10, $8, $9
MMI m_pextlb, pextlb $10, $8, $9
MMI m_ppacb, ppacb $10, $8, $9
MMI m_pceqw, pceqw $10, $8, $9
MMI m_pminw, pminw $10, $8, $9
MMI m_padsbh, padsbh $10, $8, $9
MMI m_pceqh, pceqh $10, $8, $9
MMI m_pminh, pminh $10, $8, $9
MMI m_pceqb, pceqb $10, $8, $9
MMI m_padduw, padduw $10, $8, $9
MMI m_psubuw, psubuw $10, $8, $9
MMI m_pextuw, pextuw $10, $8, $9
MMI m_padduh, padduh $10, $8, $9
MMI m_psubuh, psubuh $10, $8, $9
MMI m_pextuh, pextuh $10, $8, $9
MMI m_paddub, paddub $10, $8, $9
MMI m_psubub, psubub $10, $8, $9
MMI m_pextub, pextub $10, $8, $9
MMI m_qfsrv, qfsrv $10, $8, $9
MMI m_pmaddw, pmaddw $10, $8, $9
MMI m_pmsubw, pmsubw $10, $8, $9
MMI m_pinth, pinth $10, $8, $9
MMI m_pinteh, pinteh $10, $8, $9
MMI m_pmultw, pmultw $10, $8, $9
MMI m_pcpyld, pcpyld $10, $8, $9
MMI m_pmaddh, pmaddh $10, $8, $9
MMI m_phmadh, phmadh $10, $8, $9
MMI m_pand, pand $10, $8, $9
MMI m_pxor, pxor $10, $8, $9
MMI m_pmsubh, pmsubh $10, $8, $9
MMI m_phmsbh, phmsbh $10, $8, $9
MMI m_pmulth, pmulth $10, $8, $9
MMI m_pmadduw, pmadduw $10, $8, $9
MMI m_pmultuw, pmultuw $10, $8, $9
MMI m_pcpyud, pcpyud $10, $8, $9
MMI m_por, por $10, $8, $9
MMI m_pnor, pnor $10, $8, $9
/* rd, rt = S, rs = T */
MMI m_psllvw, psllvw $10, $8, $9
MMI m_psrlvw, psrlvw $10, $8, $9
MMI m_psravw, psravw $10, $8, $9
/* rd, rt = S */
MMI m_pabsw, pabsw $10, $8
MMI m_pabsh, pabsh $10, $8
MMI m_pext5, pext5 $10, $8
MMI m_ppac5, ppac5 $10, $8
MMI m_pexeh, pexeh $10, $8
MMI m_prevh, prevh $10, $8
MMI m_pexew, pexew $10, $8
MMI m_prot3w, prot3w $10, $8
MMI m_pexch, pexch $10, $8
MMI m_pcpyh, pcpyh $10, $8
MMI m_pexcw, pexcw $10, $8
MMI m_psllh, psllh $10, $8, 4
MMI m_psrlh, psrlh $10, $8, 4
MMI m_psrah, psrah $10, $8, 4
MMI m_psllw, psllw $10, $8, 4
MMI m_psrlw, psrlw $10, $8, 4
MMI m_psraw, psraw $10, $8, 4
/* rd, rs = T */
MMI m_plzcw, plzcw $10, $9
/* r0 as an operand reads zero; a 64-bit scalar write between 128-bit work
 * changes the low half only (m_qmix, below) */
MMI m_por_r0, por $10, $8, $0
MMI m_psubw_r0, psubw $10, $0, $8
/* rd only */
MMI m_pmfhi, pmfhi $10
MMI m_pmflo, pmflo $10
MMI m_pmfhl_lw, pmfhl.lw $10
MMI m_pmfhl_uw, pmfhl.uw $10
MMI m_pmfhl_slw, pmfhl.slw $10
MMI m_pmfhl_lh, pmfhl.lh $10
MMI m_pmfhl_sh, pmfhl.sh $10
/* rs = S */
MMI m_pmthi, pmthi $8
MMI m_pmtlo, pmtlo $8
MMI m_pmthl_lw, pmthl.lw $8
/* rs = S, rt = T */
MMI m_pdivw, pdivw $8, $9
MMI m_pdivuw, pdivuw $8, $9
MMI m_pdivbw, pdivbw $8, $9

    .globl m_qmix
    .ent m_qmix
m_qmix:
    lq      $8, 0($4)
    daddiu  $8, $8, 1
    paddw   $10, $8, $8
    sq      $10, 80($4)
    jr      $31
    nop
    .end m_qmix
